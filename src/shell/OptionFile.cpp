/*
 * Reads settings from the user's option file, falling back to the copy beside the program, and
 * writes them to the user's file only. Each read loads the files again through TIniFile. Each
 * write reads the raw bytes, changes one line with SetIniValue and replaces the file with
 * ReplaceFileContents. The paths are fixed in the constructor, so a defaults file that appears
 * later is not seen.
 */
#include "shell/OptionFile.h"

#include "protocols/Tools.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace qm {

namespace {
// Examples: "-0x1F" gives -31 and "12" gives 12. "0x" alone, "+5", "1.0" and a number beyond long
// long give none.
std::optional<long long> ParseInteger(std::string_view s) {
    bool neg = !s.empty() && s.front() == '-';
    if (neg) s.remove_prefix(1);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return neg ? -v : v;
}

// The whole file; a missing file reads as empty. False when it exists but cannot be read, so a write
// never replaces a file it could not see.
bool ReadAll(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file counts as empty, so the first write creates it. Any other open error, such as
    // a denied permission, stops the write.
    if (fd < 0) return errno == ENOENT;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is retried. A count of 0 is the end of the file and a negative count
        // is an error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}
} // namespace

TOptionFile::TOptionFile(std::string fileName, std::string programDir, std::string userDir) {
    if (programDir.empty()) programDir = tools::ProgramDirOf(fileName);
    if (userDir.empty()) userDir = tools::AppDataDir(true);
    if (userDir.empty()) userDir = programDir;
    if (!userDir.empty() && userDir.back() != '/') userDir += '/';
    if (!programDir.empty() && programDir.back() != '/') programDir += '/';
    std::error_code ec;
    // defaultsPath_ is set only when the file is there at construction.
    if (std::filesystem::is_regular_file(programDir + fileName, ec)) defaultsPath_ = programDir + fileName;
    userPath_ = userDir + fileName;
}

std::optional<std::string> TOptionFile::Lookup(const std::string& section, const std::string& key) const {
    // A key the user file has wins, whatever its value. Only a key it lacks falls through to the
    // defaults file.
    if (auto v = TIniFile::Load(userPath_).Get(section, key)) return v;
    if (!defaultsPath_.empty()) return TIniFile::Load(defaultsPath_).Get(section, key);
    return std::nullopt;
}

std::string TOptionFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def) const {
    auto v = Lookup(section, key);
    return v ? *v : def;
}

bool TOptionFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    auto v = Lookup(section, key);
    if (!v) return def;
    auto n = ParseInteger(*v);
    // "1" and "0x10" give true and "0" gives false, while "yes" or an empty text gives def.
    return n ? *n != 0 : def;
}

bool TOptionFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // Only the key's line changes: the user's comments, layout and line ends stay as they were.
    std::string old;
    // ReadAll must succeed first, so a file that exists but cannot be read is never replaced by
    // one built from nothing.
    if (!ReadAll(userPath_, old)) return false;
    auto updated = SetIniValue(old, section, key, value);
    if (!updated) return false;
    // When the value is already there, nothing is written and the file is left as it is.
    if (*updated == old) return true;
    return ReplaceFileContents(userPath_, *updated);
}

bool TOptionFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    // "1" and "0" read back as true and false through ReadBool's integer parse.
    return WriteString(section, key, value ? "1" : "0");
}

} // namespace qm
