/*
 * Table tests for the dotted-text helpers in ToolsNet: strict validation of IPv4 text, lenient
 * parsing into an Addr4, formatting an Addr4 back to text, and an ordering of dotted strings. Each
 * table runs row by row under SCOPED_TRACE, so a failure names its input. CompareDotted is also
 * run with its arguments swapped, so every row checks the reverse order as well.
 */
#include "protocols/ToolsNet.h"

#include <gtest/gtest.h>

namespace {

using qm::net::Addr4;

TEST(IsDottedIPv4, AcceptsExactlyFourDecimalPartsUpTo255) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Leading zeros are refused in any part ("010", "00", "0001") while a lone "0" is allowed;
    // signs, whitespace, empty parts and any count other than four parts are refused too.
    constexpr Case kCases[] = {
        {"10.0.0.1", true},         {"0.0.0.0", true},          {"255.255.255.255", true},
        {"192.168.001.010", false}, {"010.010.010.010", false}, {"10.0.0.00", false},
        {"10.0.100.0", true},       {"1.2.3", false},           {"1.2.3.4.5", false},
        {"1.2.3.256", false},       {"1.2.3.999", false},       {" 1.2.3.4", false},
        {"1.2.3.4 ", false},        {"1.2.3.4x", false},        {"1..3.4", false},
        {"1.2.3.", false},          {".1.2.3", false},          {"1.2.3.0001", false},
        {"-1.2.3.4", false},        {"+1.2.3.4", false},        {"", false},
        {"a.b.c.d", false},         {"1.2.3.4\n", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qm::net::IsDottedIPv4(c.text), c.valid);
    }
}

TEST(TextToAddr, ReadsTheFirstFourPartsOrNothing) {
    EXPECT_EQ(qm::net::TextToAddr("192.168.1.20"), (Addr4{192, 168, 1, 20}));
    EXPECT_EQ(qm::net::TextToAddr("10.0.0.1.7"), (Addr4{10, 0, 0, 1})); // parts past the fourth are ignored
    // Unlike IsDottedIPv4, TextToAddr accepts leading zeros: "010" reads as 10 and "0255" as 255.
    EXPECT_EQ(qm::net::TextToAddr("010.000.0.0255"), (Addr4{10, 0, 0, 255}));
    for (const char* bad :
         {"", "1.2.3", "1.2.3.256", "1.2.x.4", "1.2.3.4x", " 1.2.3.4", "1..3.4", "99999999999.0.0.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(qm::net::TextToAddr(bad).has_value());
    }
}

TEST(AddrToText, WritesDecimalPartsFirstByteFirst) {
    EXPECT_EQ(qm::net::AddrToText({192, 168, 0, 254}), "192.168.0.254");
    EXPECT_EQ(qm::net::AddrToText({0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(qm::net::AddrToText({255, 255, 255, 255}), "255.255.255.255");
    // Formatting and then parsing must give back the same four bytes.
    for (const Addr4 a : {Addr4{1, 2, 3, 4}, Addr4{10, 100, 200, 255}})
        EXPECT_EQ(qm::net::TextToAddr(qm::net::AddrToText(a)), a);
}

TEST(CompareDotted, ComparesPartsAsNumbersOrWholeTextsCaseInsensitively) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // With equal part counts the parts compare as numbers; with different counts the whole texts
    // compare case-insensitively, as the rows with three and four parts show.
    constexpr Case kCases[] = {
        {"192.168.1.9", "192.168.1.10", -1}, // numbers, not text
        {"1.10.0", "1.9.99", 1},
        {"2.0.1.5", "2.0.1.5", 0},
        {"1.02", "1.2", 0},
        {"1.x.3", "1.0.3", 0}, // a part that is not a number counts as 0
        {"1.x.3", "1.1.3", -1},
        {"1.18446744073709551616", "1.18446744073709551615", 1}, // no overflow on long parts
        {"10", "9", 1},
        {"1.2.10", "1.2.3.4", -1}, // three against four parts: text, "1" < "3"
        {"9.9.9", "10.0.0.0", 1},  // text again: "9" > "1"
        {"V1.2", "v1.2.0", -1},    // case-insensitive text, shorter first
        {"ABC", "abc", 0},
        {"", "", 0},
        {"", "0", 0}, // one empty part each: both count as 0
        {"", "1.2", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
        EXPECT_EQ(qm::net::CompareDotted(c.a, c.b), c.expected);
        // Swapping the arguments must negate the result, so the expected values are exactly -1, 0
        // and 1.
        EXPECT_EQ(qm::net::CompareDotted(c.b, c.a), -c.expected);
    }
}

} // namespace
