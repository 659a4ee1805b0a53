#pragma once
// The INI dialect of the language, option and OEM files: "[section]" lines, "key=value" lines, blanks
// around key and value ignored, section and key names compared without regard to letter case, the first
// occurrence of a key counts, values read up to 2047 characters, a value in a matching pair of double or
// single quotes read without them. Lines end in CR LF (a bare LF is taken too).
//
// Texts are held in UTF-8. A file that is not valid UTF-8 is decoded from the legacy code page given
// when it is loaded (the language files of older releases are written in their language's code page).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TIniFile {
  public:
    TIniFile() = default;

    // A missing or unreadable file gives an empty document. With onlySection, the document holds that
    // section alone (the others are passed over unread).
    static TIniFile Load(const std::string& path, const char* legacyCodePage = nullptr,
                         std::string_view onlySection = {});
    static TIniFile Parse(std::string_view bytes, const char* legacyCodePage = nullptr,
                          std::string_view onlySection = {});

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const {
        auto v = Get(section, key);
        return v ? *v : std::string(def);
    }
    bool HasSection(std::string_view section) const { return FindSection(section) >= 0; }
    std::vector<std::string> Keys(std::string_view section) const;
    std::vector<std::string> Sections() const;

    // Replaces the key's first occurrence, or appends it (and the section) when absent.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    // Writes the whole document in UTF-8 with CR LF line ends (ReplaceFileContents). False when it could
    // not be written.
    bool Save(const std::string& path) const;
    std::string Serialize() const;

  private:
    struct Entry {
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    int FindSection(std::string_view name) const;
    std::vector<Section> sections_;
};

bool EqualsNoCase(std::string_view a, std::string_view b);

// The bytes of an INI file with one key set and every other byte as it was: the line a reader takes the
// key from gets the new value (its key spelling, blanks, quotes and line end kept); a missing key is added
// after the last key of the section's first block, a missing section at the end, both with the file's
// line ends (CR LF in an empty file). Bytes that are not UTF-8 elsewhere in the file stay untouched.
// None when the names or the value cannot be written as one line of the dialect (a line break, "=" in
// the key, "]" in the section, an empty name).
std::optional<std::string> SetIniValue(std::string_view bytes, std::string_view section, std::string_view key,
                                       std::string_view value);

// Replaces the file at path with bytes: written to path + ".tmp", synced, renamed over path, so a crash
// or a failed write leaves either the old file or the new one, never part of one. An existing file's
// permissions are kept. False when it could not be written (the old file is then unchanged).
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

} // namespace qm
