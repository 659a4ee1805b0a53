#pragma once
// The search requests of the families whose requests are fixed byte strings.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qm::search {

inline constexpr std::string_view kImagiaQuery = "IMAGIAQUERY,0"; // every third tick, port 10000
inline constexpr std::string_view kUicamQuery = "uicam query";    // port 10139

// MO_I search: 23-byte header of kind 0 with body length 4, body 0 0 0 1 (27 bytes), port 10000.
std::vector<std::uint8_t> MoISearch();
// "SQ610" and its zero-filled type-length-value items, padded to 256 bytes, port 4000.
std::vector<std::uint8_t> Sq610Query();
// Binary family search: 0x10 0x10, kind 0x0F01, 0, length 0 (8 bytes), port 6801.
std::vector<std::uint8_t> BinarySearch();

} // namespace qm::search
