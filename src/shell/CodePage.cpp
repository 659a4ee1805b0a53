/*
 * Checks UTF-8 text and converts between UTF-8 and legacy code pages through iconv, and picks a
 * language's legacy code page by its code. ToUtf8 and FromUtf8 are thin wrappers around one
 * Convert, which makes a single iconv pass into a preallocated buffer.
 */
#include "shell/CodePage.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace qm::cp {

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of plain ASCII, the bulk of every file read at start, eight bytes at a time.
        for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if (word & 0x8080808080808080u) break;
        }
        if (i == s.size()) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xE4, for example, has 14 in its top four bits, so it
        // takes three bytes.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        if (len == 2 && c < 0xC2) return false; // overlong
        if (len == 3) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            // E0 followed by less than A0 is an overlong form; ED followed by A0 or more encodes a
            // surrogate.
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
        }
        if (len == 4) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            // F0 below 90 is overlong; F4 at 90 or more, or any lead above F4, lies past U+10FFFF.
            if (c > 0xF4 || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;
        }
        i += len;
    }
    return true;
}

namespace {
std::optional<std::string> Convert(std::string_view in, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Four bytes out for each byte in, plus 16, so 56 bytes for 10. Output that still does not fit
    // makes iconv fail, and that counts as a failed conversion.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}
} // namespace

std::optional<std::string> ToUtf8(std::string_view bytes, const char* codePage) {
    return Convert(bytes, codePage, "UTF-8");
}

std::optional<std::string> FromUtf8(std::string_view utf8, const char* codePage) {
    return Convert(utf8, "UTF-8", codePage);
}

const char* LegacyCodePageOf(std::string_view code) {
    if (code == "b5") return "BIG5";
    if (code == "kr") return "CP949";
    if (code == "pl") return "CP1250";
    return "GB18030"; // cn, and en with its full-width signs
}

} // namespace qm::cp
