#include "discovery/WireBytes.h"

#include "protocols/ToolsNet.h"

#include <cstring>

namespace qm::wire {

std::string_view RawText(Bytes d, std::size_t offset, std::size_t width) {
    Bytes f = Field(d, offset, width);
    const auto* begin = reinterpret_cast<const char*>(f.data());
    const void* nul = f.empty() ? nullptr : std::memchr(begin, 0, f.size());
    return {begin, nul ? static_cast<const char*>(nul) - begin : f.size()};
}

std::string Text(Bytes d, std::size_t offset, std::size_t width) {
    return ValidUtf8(RawText(d, offset, width));
}

std::string AddressText(Bytes d, std::size_t offset, std::size_t width) {
    std::string_view raw = RawText(d, offset, width);
    return net::IsDottedIPv4(raw) ? std::string(raw) : std::string();
}

namespace {

// Length of the character that lead byte b starts and the range of its second byte; 0 when b cannot
// start one (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
struct Lead {
    int length;
    std::uint8_t lo, hi;
};
Lead LeadOf(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

} // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    std::size_t copied = 0; // text[copied, i) is valid and not yet in out
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto flushInvalid = [&](std::size_t badBegin, std::size_t badEnd, bool replace) {
        if (out.empty()) out.reserve(n + 8);
        out.append(text.substr(copied, badBegin - copied));
        if (replace) out += kReplacement;
        copied = badEnd;
    };
    while (i < n) {
        auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        Lead lead = LeadOf(b);
        if (lead.length == 0) {
            flushInvalid(i, i + 1, true);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool bad = false;
        for (int k = 1; k < lead.length; ++k, ++j) {
            if (j >= n) break;
            auto c = static_cast<std::uint8_t>(text[j]);
            std::uint8_t lo = k == 1 ? lead.lo : 0x80, hi = k == 1 ? lead.hi : 0xBF;
            if (c < lo || c > hi) {
                bad = true;
                break;
            }
        }
        if (bad) {
            flushInvalid(i, j, true); // the maximal invalid part, then go on at the byte that broke it
            i = j;
        } else if (j > n || (j == n && j - i < static_cast<std::size_t>(lead.length))) {
            flushInvalid(i, n, false); // cut by the end of the field
            i = n;
        } else {
            i = j;
        }
    }
    if (copied == 0 && out.empty()) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string_view CutUtf8(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t cut = max;
    // Back off over continuation bytes so that the character they belong to is left out whole.
    while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string HexText(Bytes bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

void PutText(std::span<std::uint8_t> out, std::size_t offset, std::size_t width, std::string_view text) {
    std::string_view cut = CutUtf8(text, width);
    std::memcpy(out.data() + offset, cut.data(), cut.size());
}

} // namespace qm::wire
