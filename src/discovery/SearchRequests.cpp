/*
 * Builds each fixed search datagram as a fresh byte vector on every call, so callers may change
 * what they get back.
 */
#include "discovery/SearchRequests.h"

#include <utility>

namespace qm::search {

std::vector<std::uint8_t> MoISearch() {
    // 27 = 23-byte header + 4-byte body. The kind at bytes 4–5 stays 0, which marks a search.
    std::vector<std::uint8_t> d(27, 0);
    d[0] = 'M', d[1] = 'O', d[2] = '_', d[3] = 'I';
    d[15] = 4; // body length, little-endian
    d[26] = 1; // body 0 0 0 1
    return d;
}

std::vector<std::uint8_t> Sq610Query() {
    static constexpr std::pair<std::uint8_t, std::uint8_t> kItems[] = {
        {0x10, 6}, {0x20, 16}, {0x21, 16}, {0x11, 4}, {0x12, 4}, {0x13, 4},  {0x14, 4},
        {0x1F, 4}, {0x22, 16}, {0x23, 16}, {0x24, 4}, {0x28, 4}, {0x25, 30}, {0x26, 1}};
    std::vector<std::uint8_t> d(256, 0);
    const char* magic = "SQ610";
    std::size_t at = 0;
    for (; at < 5; ++at)
        d[at] = static_cast<std::uint8_t>(magic[at]);
    for (auto [type, len] : kItems) {
        d[at] = type;
        d[at + 1] = len;
        // The magic and all fourteen items take 5 + 28 + 129 = 162 bytes. The rest, up to 256,
        // stays zero.
        at += 2 + len; // the value bytes stay 0
    }
    return d;
}

std::vector<std::uint8_t> BinarySearch() {
    return {0x10, 0x10, 0x01, 0x0F, 0, 0, 0, 0};
}

} // namespace qm::search
