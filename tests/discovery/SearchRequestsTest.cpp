/*
 * Checks each discovery search request byte for byte against hex written out by hand, and checks
 * the lengths of the fixed text queries; ToHex turns a request into lowercase text so that a
 * mismatch prints readably.
 */
#include "discovery/SearchRequests.h"

#include "discovery/CtpWire.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {
// Gives two hex digits per byte, high nibble first: 0x4d becomes "4d", and an empty request gives
// "".
std::string ToHex(const std::vector<std::uint8_t>& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : d)
        s += {digits[b >> 4], digits[b & 15]};
    return s;
}
} // namespace

// Written out by hand from the layouts of the requests.
TEST(SearchRequests, BytesOnTheWire) {
    // The MoI search has kind 0 and a little-endian body length of 4.
    EXPECT_EQ(ToHex(search::MoISearch()), "4d4f5f49"
                                          "0000"
                                          "000000000000000000"
                                          "04000000"
                                          "00000000"
                                          "00000001");
    EXPECT_EQ(ToHex(search::BinarySearch()), "1010010f00000000");
    EXPECT_EQ(ctp::kSearchText.size(), 34u);
    EXPECT_EQ(search::kImagiaQuery.size(), 13u);
    EXPECT_EQ(search::kUicamQuery.size(), 11u);

    auto sq = search::Sq610Query();
    ASSERT_EQ(sq.size(), 256u);
    // After "SQ610", each field is a tag byte, then a length byte, then that many zero bytes; 0x10
    // gives 32 zero digits, 0x1e gives 60.
    std::string expect = "5351363130" // "SQ610"
                         "1006" +
                         std::string(12, '0') + "2010" + std::string(32, '0') + "2110" +
                         std::string(32, '0') + "1104" + std::string(8, '0') + "1204" + std::string(8, '0') +
                         "1304" + std::string(8, '0') + "1404" + std::string(8, '0') + "1f04" +
                         std::string(8, '0') + "2210" + std::string(32, '0') + "2310" + std::string(32, '0') +
                         "2404" + std::string(8, '0') + "2804" + std::string(8, '0') + "251e" +
                         std::string(60, '0') + "2601" + "00";
    // Zeros pad the query out to 256 bytes, which is 512 hex digits.
    expect.resize(512, '0');
    EXPECT_EQ(ToHex(sq), expect);
}
