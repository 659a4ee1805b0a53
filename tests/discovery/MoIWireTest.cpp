#include "discovery/MoIWire.h"

#include "discovery/SearchRequests.h"
#include "discovery/WireHex.h"

#include <gtest/gtest.h>

using namespace qm;
using qm::test::Hex;

namespace {

// Answer header and the part every body length has (87 bytes); kind and length are filled in per case.
std::vector<std::uint8_t> Answer(std::string_view kindAndLength,
                                 std::string_view name = "50 6f 72 63 68 00*16") {
    return Hex(std::string("4d4f5f49 ") + std::string(kindAndLength) +
               " 00*4"                        // 19 reserved
               " 303041304231433244334534 00" // 23 MAC text "00A0B1C2D3E4"
               " " +
               std::string(name) + // 36 name text(21)
               " c0a80132"         // 57 IP 192.168.1.50
               " ffffff00"         // 61 mask 255.255.255.0
               " c0a80101"         // 65 gateway 192.168.1.1
               " 08080808"         // 69 DNS 8.8.8.8
               " aabbccdd"         // 73 not read
               " 20010007"         // 77 version 32.1.0.7
               " 01020304"         // 81 second version 1.2.3.4
               " 1f90");           // 85 HTTP port 8080, big-endian
}

const std::string kAnswer64 = "0100 00*9 40000000"; // kind 1, body length 64
const std::string kAnswer65 = "0100 00*9 41000000";
const std::string kAnswer195 = "0100 00*9 c3000000";

std::vector<std::uint8_t> Answer195(std::string_view dhcp = "01") {
    auto d = Answer(kAnswer195);
    auto tail = Hex(std::string(dhcp) +
                    " 64646e732e6578616d706c652e74657374 00*48" // 88 DDNS server "ddns.example.test"
                    " 63616d3432 00*60");                       // 153 DDNS user "cam42"
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
}

} // namespace

TEST(MoIWire, DecodesTheThreeBodyLengths) {
    auto d64 = Answer(kAnswer64);
    ASSERT_EQ(d64.size(), 87u);
    auto r = moi::DecodeMoI(d64);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Family, dfMoI);
    EXPECT_EQ(r->Flags, 0);
    EXPECT_EQ(r->Mac, "00A0B1C2D3E4");
    EXPECT_EQ(r->MacKey, "00A0B1C2D3E4");
    EXPECT_EQ(r->Name, "Porch");
    EXPECT_EQ(r->IP, "192.168.1.50");
    EXPECT_EQ(r->Netmask, "255.255.255.0");
    EXPECT_EQ(r->Gateway, "192.168.1.1");
    EXPECT_EQ(r->Dns1, "8.8.8.8");
    EXPECT_EQ(r->Dns2, "");
    EXPECT_EQ(r->Version, "32.1.0.7:1.2.3.4");
    EXPECT_EQ(r->HttpPort, 8080);
    EXPECT_EQ(r->IpMode, 2);
    EXPECT_EQ(r->DdnsServer, "");
    EXPECT_TRUE(moi::IsAccepted(*r));

    // Version numbers of one to three digits.
    auto wide = d64;
    const std::uint8_t versions[8] = {255, 100, 10, 0, 9, 99, 199, 1};
    std::copy(std::begin(versions), std::end(versions), wide.begin() + 77);
    EXPECT_EQ(moi::DecodeMoI(wide)->Version, "255.100.10.0:9.99.199.1");

    // Body length 65 carries one more byte, which is not the DHCP flag.
    auto d65 = Answer(kAnswer65);
    d65.push_back(1);
    auto r65 = moi::DecodeMoI(d65);
    ASSERT_TRUE(r65);
    EXPECT_EQ(r65->IpMode, 2);

    auto d195 = Answer195();
    ASSERT_EQ(d195.size(), 218u);
    auto r195 = moi::DecodeMoI(d195);
    ASSERT_TRUE(r195);
    EXPECT_EQ(r195->IpMode, 1); // DHCP whatever the port
    EXPECT_EQ(r195->HttpPort, 8080);
    EXPECT_EQ(r195->DdnsServer, "ddns.example.test");
    EXPECT_EQ(r195->DdnsUser, "cam42");
    EXPECT_EQ(moi::DecodeMoI(Answer195("02"))->IpMode, 2);

    // Nothing past 279 bytes is read and trailing bytes do not matter.
    d195.resize(2000, 0xEE);
    EXPECT_EQ(moi::DecodeMoI(d195), r195);
}

TEST(MoIWire, RefusesOtherKindsLengthsAndShortAnswers) {
    auto cut = Answer(kAnswer64);
    cut.pop_back();
    auto magic = Answer(kAnswer64);
    magic[3] = 'J';
    struct Case {
        const char* name;
        std::vector<std::uint8_t> d;
    } cases[] = {
        {"our own search coming back", search::MoISearch()},
        {"kind 2 (a setting)", Answer("0200 00*9 40000000")},
        {"kind 0", Answer("0000 00*9 40000000")},
        {"body length 61", Answer("0100 00*9 3d000000")},
        {"body length 64 in the high bytes", Answer("0100 00*9 00000040")},
        {"port cut by the end", cut},
        {"wrong magic", magic},
        {"empty", {}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(moi::DecodeMoI(c.d)) << c.name;
}

TEST(MoIWire, CutAnswersAreReadOnlyAsFarAsTheyGo) {
    // A 195-byte body cut inside the DDNS server text, in a buffer that still holds a whole earlier
    // answer: nothing of the earlier answer past the received length shows.
    auto buffer = Answer195();
    auto r = moi::DecodeMoI(qm::test::First(buffer, 100));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->IpMode, 1);
    EXPECT_EQ(r->DdnsServer, "ddns.example");
    EXPECT_EQ(r->DdnsUser, "");
    auto noFlag = moi::DecodeMoI(qm::test::First(buffer, 87));
    ASSERT_TRUE(noFlag);
    EXPECT_EQ(noFlag->IpMode, 2);
    EXPECT_EQ(noFlag->DdnsServer, "");
}

TEST(MoIWire, NamesStayUtf8AndAreMadeValid) {
    struct Case {
        const char* name;
        const char* hex; // the 21-byte name field
        std::string expected;
    } cases[] = {
        {"UTF-8 kept", "48617573 74c3bc72 00*13", "Haust\xC3\xBCr"},
        {"full field without terminator", "61*21", std::string(21, 'a')},
        {"character cut by the field end", "61*20 c3", std::string(20, 'a')},
        {"invalid byte replaced", "43616d ff 31 00*16",
         "Cam\xEF\xBF\xBD"
         "1"},
        {"lone continuation byte replaced", "80 41 00*19",
         "\xEF\xBF\xBD"
         "A"},
        {"overlong form replaced", "c0af 00*19", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate replaced", "eda080 41 00*17",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "A"},
    };
    for (const auto& c : cases) {
        auto r = moi::DecodeMoI(Answer(kAnswer64, c.hex));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->Name, c.expected) << c.name;
    }
}

TEST(MoIWire, AcceptanceByVersionOrMac) {
    TDevInfo r;
    struct Case {
        const char* version;
        const char* mac;
        bool accepted;
    } cases[] = {
        {"32.1.0.7:1.2.3.4", "00B1", true},  {"21.0.0.1:0.0.0.0", "00B1", true},
        {"33.1.0.7:1.2.3.4", "00B1", false}, {"33.1.0.7:1.2.3.4", "00A1", true},
        {"3.2.1.0:0.0.0.0", "00a1", false},
    };
    for (const auto& c : cases) {
        r.Version = c.version;
        r.Mac = c.mac;
        EXPECT_EQ(moi::IsAccepted(r), c.accepted) << c.version << " " << c.mac;
    }
}

TEST(MoIWire, BuildsTheNetworkSetting) {
    TDevInfo n;
    n.Mac = "00A0B1C2D3E4";
    n.IP = "192.168.1.60";
    n.Netmask = "255.255.255.0";
    n.Gateway = "192.168.1.1";
    n.Dns1 = "8.8.8.8";
    n.HttpPort = 81;
    auto expected = Hex("4d4f5f49 0200 00*9 3d000000 00*4"     // header: kind 2, body length 61
                        " 00*4"                                // 23
                        " 303041304231433244334534 00"         // 27 MAC text
                        " 61646d696e 00*8"                     // 40 "admin"
                        " 7077 00*11"                          // 53 "pw"
                        " c0a8013c ffffff00 c0a80101 08080808" // 66 IP, mask, gateway, DNS
                        " 0051");                              // 82 port 81, big-endian
    ASSERT_EQ(expected.size(), moi::kSettingSize);
    EXPECT_EQ(moi::BuildSetting("admin", "pw", n), expected);

    // Account texts are cut to 13 bytes, never inside a character.
    auto longUser = moi::BuildSetting("abcdefghijklmn", std::string(12, 'p') + "\xC3\xA9", n);
    ASSERT_TRUE(longUser);
    EXPECT_EQ(std::string(longUser->begin() + 40, longUser->begin() + 53), "abcdefghijklm");
    EXPECT_EQ(std::string(longUser->begin() + 53, longUser->begin() + 66), std::string(12, 'p') + '\0');

    // A setting without a valid address is not built; a missing DNS server is written as 0.0.0.0.
    auto noDns = n;
    noDns.Dns1 = "";
    auto zeroDns = moi::BuildSetting("a", "b", noDns);
    ASSERT_TRUE(zeroDns);
    EXPECT_EQ(std::vector<std::uint8_t>(zeroDns->begin() + 78, zeroDns->begin() + 82),
              std::vector<std::uint8_t>(4, 0));
    auto bad = n;
    bad.IP = "192.168.1.60/x";
    EXPECT_FALSE(moi::BuildSetting("a", "b", bad));
}
