/*
 * Parses, checks, prints and orders IPv4 address texts with plain string scans and no shared
 * state. Parts splits a text at every dot; TextToAddr and CompareDotted build on it through ByteOf
 * and CompareNumbers. IsDottedIPv4 scans the text once in place instead. TextToAddr is lenient,
 * taking leading zeros and extra parts, where IsDottedIPv4 is strict.
 */
#include "protocols/ToolsNet.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qm::net {
namespace {

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal part 0..255 (leading zeros allowed, any length).
std::optional<std::uint8_t> ByteOf(std::string_view part) {
    // Non-digits and the empty part are refused first. The test inside the loop stops as soon as
    // the value passes 255, so a long run of digits cannot overflow: "0255" gives 255, while "256"
    // fails at its third digit.
    if (!AllDigits(part)) return std::nullopt;
    unsigned value = 0;
    for (const char c : part) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Splits at every dot and keeps empty parts: "1..2." gives "1", "", "2" and "". The result is
// never empty; an empty text becomes one empty part.
std::vector<std::string_view> Parts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Compares two parts as decimal numbers of any length; a part that is not a number counts as 0.
int CompareNumbers(std::string_view a, std::string_view b) {
    // Leading zeros are dropped so that digit count decides first: "010" against "9" compares "10"
    // with "9" and gives 1. Equal lengths fall back to character order.
    auto digits = [](std::string_view s) {
        if (!AllDigits(s)) return std::string_view("0");
        const std::size_t nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
    };
    const std::string_view x = digits(a);
    const std::string_view y = digits(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    return (c > 0) - (c < 0);
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string AddrToText(const Addr4& a) {
    return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
           std::to_string(a[3]);
}

std::optional<Addr4> TextToAddr(std::string_view text) {
    const std::vector<std::string_view> parts = Parts(text);
    // Only the first four parts are read, so "10.0.0.1.7" still gives 10.0.0.1.
    if (parts.size() < 4) return std::nullopt;
    Addr4 addr{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto b = ByteOf(parts[i]);
        if (!b) return std::nullopt;
        addr[i] = *b;
    }
    return addr;
}

bool IsDottedIPv4(std::string_view text) {
    // Called for every address of every discovery answer: no allocation.
    int parts = 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            // A fourth digit ends the scan, so value never exceeds 999 and cannot overflow.
            if (++i - start > 3) return false;
        }
        // A part with a leading zero ("010") is refused: URL parsers read it as octal, so such an
        // address from the network could send a request elsewhere than it reads.
        if (i == start || value > 255 || (i - start > 1 && text[start] == '0')) return false;
        ++parts;
        if (i == text.size()) return parts == 4;
        // Trace "1.2.3.4.5": after the fourth part the next character is "." while parts is
        // already 4, so it is refused. "1.2.3." fails on its empty last part.
        if (text[i] != '.' || parts == 4) return false;
        ++i;
    }
}

int CompareDotted(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> pa = Parts(a);
    const std::vector<std::string_view> pb = Parts(b);
    if (pa.size() == pb.size()) {
        for (std::size_t i = 0; i < pa.size(); ++i) {
            if (const int c = CompareNumbers(pa[i], pb[i]); c != 0) return c;
        }
        return 0;
    }
    // With different part counts, as in "1.2" against "1.2.3", the texts are compared character by
    // character with ASCII letters folded. A text that is a prefix of the other sorts first, here
    // giving -1.
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) == Lower(y); });
    if (ia == a.end()) return ib == b.end() ? 0 : -1;
    if (ib == b.end()) return 1;
    const auto x = static_cast<unsigned char>(Lower(*ia));
    const auto y = static_cast<unsigned char>(Lower(*ib));
    return x < y ? -1 : 1;
}

} // namespace qm::net
