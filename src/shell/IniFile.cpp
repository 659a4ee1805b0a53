/*
 * Reads INI text into ordered sections of key-value entries, looked up without regard to ASCII
 * case; writes them back; and edits one value in place in raw file bytes. Parse and SetIniValue
 * walk lines the same way: split on LF, blanks trimmed, headers up to ']', keys up to the first
 * '='. So SetIniValue changes the entry Get would return. Every save goes through
 * ReplaceFileContents, which writes a temporary file and renames it over the old one.
 */
#include "shell/IniFile.h"

#include "shell/CodePage.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// The longest value kept, in bytes; longer values are cut by CutUtf8 at a character boundary.
constexpr std::size_t kValueMax = 2047;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // A CR is trimmed only at the end, which removes the CR of a CRLF line.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// ASCII only: other bytes, such as those of UTF-8 characters, must match exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Cuts a UTF-8 text to at most max bytes without splitting a character.
std::string_view CutUtf8(std::string_view s, std::size_t max) {
    // Backs off from s[max] while it is a continuation byte. Example: "ab" and then a three-byte
    // character (5 bytes in all), cut to 4: s[4] and s[3] are continuation bytes and s[2] is the
    // lead byte, so "ab" remains.
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

} // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

TIniFile TIniFile::Load(const std::string& path, const char* legacyCodePage, std::string_view onlySection) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty TIniFile, the same as an empty file.
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return Parse(ss.str(), legacyCodePage, onlySection);
}

TIniFile TIniFile::Parse(std::string_view bytes, const char* legacyCodePage, std::string_view onlySection) {
    std::string text;
    // A leading three-byte mark is dropped before the encoding test.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    // The encoding is chosen in order: valid UTF-8 as it is; then the legacy code page, when one
    // is given and the conversion works; else ASCII only.
    if (cp::IsValidUtf8(bytes)) {
        text = bytes;
    } else if (auto utf8 = legacyCodePage ? cp::ToUtf8(bytes, legacyCodePage) : std::nullopt) {
        text = std::move(*utf8);
    } else {
        // Neither: keep what is plain ASCII, so keys still match and damaged values read as '?'.
        text.reserve(bytes.size());
        for (char c : bytes)
            text += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    }

    TIniFile ini;
    Section* current = nullptr;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t eol = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, eol));
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        if (line.empty()) continue;
        // A header without ']' is ignored and the current section stays; anything after ']' is
        // ignored.
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            std::string_view name = Trim(line.substr(1, close - 1));
            // With onlySection set, the keys of other sections are skipped by clearing current.
            if (!onlySection.empty() && !EqualsNoCase(name, onlySection)) {
                current = nullptr;
                continue;
            }
            // A repeated section name, in any case, continues the first section of that name, so
            // its entries are appended there in file order.
            int idx = ini.FindSection(name);
            if (idx < 0) {
                ini.sections_.push_back({std::string(name), {}});
                idx = static_cast<int>(ini.sections_.size()) - 1;
            }
            current = &ini.sections_[idx];
            continue;
        }
        // Keys before the first header and lines without '=' are not kept, so Serialize cannot
        // write them back.
        if (!current) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        if (key.empty()) continue;
        // A matching pair of quotes is removed once: 'a b' gives a b, while a value opening with
        // one kind and closing with the other stays as it is. The cut to kValueMax comes
        // afterwards.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Repeated keys are all kept; Get and Set use the first.
        current->entries.push_back({std::string(key), std::string(CutUtf8(value, kValueMax))});
    }
    return ini;
}

int TIniFile::FindSection(std::string_view name) const {
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (EqualsNoCase(sections_[i].name, name)) return static_cast<int>(i);
    return -1;
}

std::optional<std::string> TIniFile::Get(std::string_view section, std::string_view key) const {
    int idx = FindSection(section);
    if (idx < 0) return std::nullopt;
    for (const auto& e : sections_[idx].entries)
        if (EqualsNoCase(e.key, key)) return e.value;
    return std::nullopt;
}

std::vector<std::string> TIniFile::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    int idx = FindSection(section);
    if (idx >= 0)
        for (const auto& e : sections_[idx].entries)
            keys.push_back(e.key);
    return keys;
}

std::vector<std::string> TIniFile::Sections() const {
    std::vector<std::string> names;
    for (const auto& s : sections_)
        names.push_back(s.name);
    return names;
}

// An existing key keeps its first spelling and only its value changes; a new section or key goes
// to the end.
void TIniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    int idx = FindSection(section);
    if (idx < 0) {
        sections_.push_back({std::string(section), {}});
        idx = static_cast<int>(sections_.size()) - 1;
    }
    for (auto& e : sections_[idx].entries)
        if (EqualsNoCase(e.key, key)) {
            e.value = value;
            return;
        }
    sections_[idx].entries.push_back({std::string(key), std::string(value)});
}

namespace {

// The value as a reader reads it back: in the quotes the old value had, or in double quotes when its own
// blanks (a CR at its end too) or quotes would otherwise be taken away.
std::string EncodeValue(std::string_view value, char quote) {
    // A value with a blank at either end is quoted, so Parse's Trim does not remove it. 'a'
    // becomes "'a'", which Parse reads back as 'a', since it strips only the outer pair.
    if (!quote) {
        bool blankAtEnd =
            !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                               value.back() == '\t' || value.back() == '\r');
        bool quotedLook = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                          value.back() == value.front();
        if (blankAtEnd || quotedLook) quote = '"';
    }
    return quote ? quote + std::string(value) + quote : std::string(value);
}

} // namespace

// Always CRLF line ends, with a blank line after each section; values pass through EncodeValue
// with no earlier quote.
std::string TIniFile::Serialize() const {
    std::string out;
    for (const auto& s : sections_) {
        out += "[" + s.name + "]\r\n";
        for (const auto& e : s.entries)
            out += e.key + "=" + EncodeValue(e.value, 0) + "\r\n";
        out += "\r\n";
    }
    return out;
}

bool TIniFile::Save(const std::string& path) const {
    return ReplaceFileContents(path, Serialize());
}

namespace {

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

std::optional<std::string> SetIniValue(std::string_view bytes, std::string_view section, std::string_view key,
                                       std::string_view value) {
    // Gives no value for any section, key or value that Parse would not read back unchanged: an
    // empty or blank-edged name, a line break, ']' in the section, or a key starting with '[' or
    // holding '='.
    if (section.empty() || Trim(section) != section || HasLineBreak(section) ||
        section.find(']') != std::string_view::npos)
        return std::nullopt;
    if (key.empty() || Trim(key) != key || HasLineBreak(key) || key.front() == '[' ||
        key.find('=') != std::string_view::npos || HasLineBreak(value))
        return std::nullopt;

    const std::size_t start = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::size_t firstLf = bytes.find('\n');
    // The line end follows the file's first line: CRLF when its LF has a CR before it or there is
    // no LF at all, LF otherwise; "a\nb" gives LF.
    const std::string_view eol =
        firstLf == std::string_view::npos || (firstLf > 0 && bytes[firstLf - 1] == '\r') ? "\r\n" : "\n";

    // Walks the lines as Parse reads them; offsets are into bytes.
    bool inSection = false, sectionSeen = false, firstBlockDone = false;
    std::size_t insertAt = std::string_view::npos; // after the last key of the section's first block
    for (std::size_t pos = start; pos < bytes.size();) {
        std::size_t lf = bytes.find('\n', pos);
        std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        std::size_t next = lf == std::string_view::npos ? bytes.size() : lf + 1;
        std::string_view raw = bytes.substr(pos, end - pos);
        std::string_view line = Trim(raw);
        const std::size_t lineAt =
            pos + (line.empty() ? 0 : static_cast<std::size_t>(line.data() - raw.data()));
        pos = next;
        if (line.empty()) continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            // Another header ends the section's first block; keys in a later block of the same
            // name can still match, but they no longer move insertAt.
            if (inSection) firstBlockDone = true;
            inSection = EqualsNoCase(Trim(line.substr(1, close - 1)), section);
            if (inSection && !sectionSeen) {
                sectionSeen = true;
                insertAt = next;
            }
            continue;
        }
        std::size_t eq = line.find('=');
        if (!inSection || eq == std::string_view::npos) continue;
        std::string_view lineKey = Trim(line.substr(0, eq));
        if (lineKey.empty()) continue;
        // The first matching key line in file order is the one Get returns, since Parse merges
        // repeated sections in that order.
        if (!EqualsNoCase(lineKey, key)) {
            if (!firstBlockDone) insertAt = next;
            continue;
        }
        // The line the reader takes the key from: only its value changes.
        std::string_view old = Trim(line.substr(eq + 1));
        // An empty old value puts the new one right after '='. Otherwise the new value replaces
        // exactly the old one, keeping the blanks, a trailing CR and the rest of the file.
        std::size_t valueAt =
            old.empty() ? lineAt + eq + 1 : lineAt + static_cast<std::size_t>(old.data() - line.data());
        char quote = 0;
        // The old value's quote character is reused, so 'x' replaced by y gives 'y'.
        if (old.size() >= 2 && (old.front() == '"' || old.front() == '\'') && old.back() == old.front())
            quote = old.front();
        std::string out(bytes.substr(0, valueAt));
        out += EncodeValue(value, quote);
        out += bytes.substr(valueAt + old.size());
        return out;
    }

    std::string entry = std::string(key) + "=" + EncodeValue(value, 0) + std::string(eol);
    std::string out;
    // A section without the key gets it after the last key of its first block, or right after its
    // header. When that point is the end of a file without a final LF, a line end goes first.
    if (sectionSeen) {
        out.assign(bytes.substr(0, insertAt));
        if (insertAt == bytes.size() && !bytes.ends_with('\n')) out += eol;
        out += entry;
        out += bytes.substr(insertAt);
        return out;
    }
    // No such section: it is appended with the entry, after a line end if the file has text not
    // ending in LF. Section S, key k and value v in an empty file give "[S]\r\nk=v\r\n".
    out.assign(bytes);
    if (out.size() > start && !out.ends_with('\n')) out += eol;
    out += "[" + std::string(section) + "]" + std::string(eol) + entry;
    return out;
}

// Writes bytes to path.tmp, syncs it and renames it over path, so a reader sees either the old or
// the new contents; on any failure the temporary file is removed and path is left as it was.
bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str()); // a leftover of an interrupted write
    // O_EXCL and O_NOFOLLOW make the open fail if anything, a symbolic link included, still sits
    // at the temporary path.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    struct stat old {};
    // An existing regular file's permission bits carry over; for a new or non-regular target, the
    // 0644 given to open, less the umask, stays.
    bool ok =
        ::stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || ::fchmod(fd, old.st_mode & 07777) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried; a write of zero bytes ends the loop, and the short
        // count then fails the save.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ok = ok && done == bytes.size() && ::fsync(fd) == 0;
    // close runs and is checked even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself outlives a power cut only once the folder is synced too.
    std::size_t slash = path.rfind('/');
    // Example: "a.ini" gives ".", "/a.ini" gives "/" and "x/a.ini" gives "x". A failed folder sync
    // does not change the result.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace qm
