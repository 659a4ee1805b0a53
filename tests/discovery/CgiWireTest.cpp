/*
 * Checks the CGI wire layer byte for byte: decoding a camera's search answer into a TDevInfo,
 * refusing datagrams whose header or address does not fit, building the search request and the
 * network-setting datagram, and reading the camera's reply to a setting. One annotated 516-byte
 * answer, kAnswer, feeds the decoding tests, and Expected() is the record it must decode to. The
 * building test edits that record and compares against a second annotated layout. Margin offsets
 * count from after the 4-byte header, so payload offset k is buffer index 4 + k.
 */
#include "discovery/CgiWire.h"

#include "discovery/WireHex.h"

#include <gtest/gtest.h>

using namespace qm;
using qm::test::Cat;
using qm::test::First;
using qm::test::Hex;

namespace {

// Each field is its text followed by NUL padding up to a fixed width, so the margin offsets follow
// from the lengths. For example, the IP is 12 bytes plus 00*4, which makes 16, so the mask starts
// at 16. The kind bytes 01 08 are read low byte first as 0x0801.
const std::vector<std::uint8_t> kAnswer =
    Hex("4448 0108"                                 // "DH", kind 0x0801
        " 3139322e3136382e312e3930 00*4"            //   0 IP "192.168.1.90"
        " 3235352e3235352e3235352e30 00*3"          //  16 mask
        " 3139322e3136382e312e31 00*5"              //  32 gateway
        " 382e382e382e38 00*9"                      //  48 DNS 1
        " 626f677573 00*11"                         //  64 DNS 2 "bogus": not an address
        " 00626e112233"                             //  80 MAC
        " 5000"                                     //  86 HTTP port 80
        " 5443414d2d303031313232 00*21"             //  88 device id "TCAM-001122"
        " 486f66 00*77"                             // 120 name "Hof"
        " 342e312e32 00*11"                         // 200 version "4.1.2"
        " 00*16"                                    // 216
        " 61646d696e 00*27"                         // 232 account user "admin"
        " 00*32"                                    // 264 account password ""
        " 00 01 00*22"                              // 296, DHCP flag at 297
        " 64646e732e6578616d706c652e74657374 00*47" // 320 DDNS server "ddns.example.test"
        " 74312e6578616d706c652e74657374 00*49"     // 384 DDNS host "t1.example.test"
        " 7431 00*30"                               // 448 DDNS user "t1"
        " 707731 00*29");                           // 480 DDNS password "pw1"

// Dns2 is left empty because the DNS 2 field holds "bogus". Mac is the six bytes at payload 80 as
// upper-case hex with colons, and MacKey is the same hex without them. IpMode 1 comes from the
// DHCP flag byte at 297.
TDevInfo Expected() {
    TDevInfo r;
    r.Family = dfCgi;
    r.IP = "192.168.1.90";
    r.Netmask = "255.255.255.0";
    r.Gateway = "192.168.1.1";
    r.Dns1 = "8.8.8.8";
    r.Mac = "00:62:6E:11:22:33";
    r.MacKey = "00626E112233";
    r.HttpPort = 80;
    r.Serial = "TCAM-001122";
    r.Name = "Hof";
    r.Version = "4.1.2";
    r.LoginUser = "admin";
    r.IpMode = 1;
    r.DdnsServer = "ddns.example.test";
    r.DdnsHost = "t1.example.test";
    r.DdnsUser = "t1";
    r.DdnsPassword = "pw1";
    r.DdnsEnabled = 1;
    r.DdnsPort = 808;
    return r;
}

} // namespace

TEST(CgiWire, DecodesTheSearchAnswer) {
    // 516 is the 4-byte header plus the 512-byte layout; any other size would shift every offset
    // in the margin.
    ASSERT_EQ(kAnswer.size(), 516u);
    auto r = cgi::DecodeSearchAnswer(kAnswer);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Expected());
    // Answers are read up to 1024 bytes; what follows the layout does not matter.
    auto padded = kAnswer;
    // Filling the tail with 0x41 instead of zeros shows that the bytes past the layout are not
    // read at all.
    padded.resize(1500, 0x41);
    EXPECT_EQ(cgi::DecodeSearchAnswer(padded), r);
}

// The cut lengths are chosen at field edges. The HTTP port sits at payload 86..87, which is buffer
// 90..91, so 91 bytes lose its high byte and 92 bytes are the least a decodable answer needs.
TEST(CgiWire, ShortAnswersAreReadOnlyAsFarAsTheyGo) {
    // Each cut answer sits in a buffer that still holds the whole earlier answer.
    auto through = [](std::size_t n) { return cgi::DecodeSearchAnswer(First(kAnswer, n)); };
    EXPECT_FALSE(through(91)); // HTTP port cut
    auto minimal = through(92);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->Mac, "00:62:6E:11:22:33");
    EXPECT_EQ(minimal->HttpPort, 80);
    EXPECT_EQ(minimal->Serial, "");
    EXPECT_EQ(minimal->IpMode, 2); // no flag: static
    // 4 + 122 ends two bytes into the name at payload 120, so the name is "Ho" and the account
    // user at 232 is absent.
    auto cutName = through(4 + 122);
    EXPECT_EQ(cutName->Name, "Ho");
    EXPECT_EQ(cutName->LoginUser, "");
    // 4 + 450 covers the DHCP flag at 297 and two bytes of the DDNS user at 448, which is all of
    // "t1", but none of the password at 480.
    auto cutDdns = through(4 + 450);
    EXPECT_EQ(cutDdns->IpMode, 1);
    EXPECT_EQ(cutDdns->DdnsHost, "t1.example.test");
    EXPECT_EQ(cutDdns->DdnsUser, "t1");
    EXPECT_EQ(cutDdns->DdnsPassword, "");
}

TEST(CgiWire, RefusesOtherHeadersAndBadAddresses) {
    // Clears the 16-byte IP field (buffer 4..19) and writes the given text, leaving the rest of
    // kAnswer as it is.
    auto withIp = [](std::string_view ip) {
        auto d = kAnswer;
        std::fill(d.begin() + 4, d.begin() + 20, 0);
        std::copy(ip.begin(), ip.end(), d.begin() + 4);
        return d;
    };
    auto search = cgi::SearchRequest();
    auto settingAnswer = Cat({Hex("4448 0208"), std::span(kAnswer).subspan(4)});
    // Swapping the two kind bytes gives 0x0108 when read low byte first, so the answer kind no
    // longer matches.
    auto bigEndianKind = Cat({Hex("4448 0801"), std::span(kAnswer).subspan(4)});
    auto otherMagic = Cat({Hex("4449 0108"), std::span(kAnswer).subspan(4)});
    auto badIp = withIp("999.1.1.1");
    auto urlIp = withIp("1.2.3.4/x?y=");
    auto noIp = withIp("");
    struct Case {
        const char* name;
        std::span<const std::uint8_t> d;
    } cases[] = {
        {"our search coming back", search},
        {"a setting answer", settingAnswer},
        {"kind in the other byte order", bigEndianKind},
        {"other magic", otherMagic},
        {"IP out of range", badIp},
        {"IP with a URL tail", urlIp},
        {"no IP", noIp},
        {"header only", First(kAnswer, 4)},
    };
    // Every case must yield no record: a wrong header or a missing or malformed IP rejects the
    // whole answer.
    for (const auto& c : cases)
        EXPECT_FALSE(cgi::DecodeSearchAnswer(c.d)) << c.name;

    auto badGateway = kAnswer;
    // The 14 bytes overwrite the 16-byte gateway field at payload 32. Unlike a bad IP, a bad
    // gateway only empties that one field and the answer is still taken.
    std::copy_n("1.1.1.1;reboot", 14, badGateway.begin() + 4 + 32);
    auto r = cgi::DecodeSearchAnswer(badGateway);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Gateway, "");
    EXPECT_EQ(r->Dns2, "");
}

TEST(CgiWire, SearchRequestBytes) {
    // "DH" followed by kind 0x0101, low byte first; the request is just this 4-byte header.
    EXPECT_EQ(cgi::SearchRequest(), Hex("44480101"));
}

TEST(CgiWire, BuildsTheNetworkSetting) {
    TDevInfo n = Expected();
    n.IP = "192.168.1.91";
    n.Dns2 = "208.67.222.222";
    n.HttpPort = 81;
    n.IpMode = 2;
    // Kind 0x0102, low byte first. The device-id field at 88 is sent as zeros, and the version
    // field is written 32 bytes wide (5 bytes plus 00*27). The flag byte at 297 is 0 for IpMode 2.
    auto expected = Hex("4448 0201"                          // "DH", kind 0x0102
                        " 3139322e3136382e312e3931 00*4"     //   0 IP "192.168.1.91"
                        " 3235352e3235352e3235352e30 00*3"   //  16 mask
                        " 3139322e3136382e312e31 00*5"       //  32 gateway
                        " 382e382e382e38 00*9"               //  48 DNS 1
                        " 3230382e36372e3232322e323232 00*2" //  64 DNS 2 "208.67.222.222"
                        " 00626e112233"                      //  80 MAC from MacKey
                        " 5100"                              //  86 HTTP port 81
                        " 00*32"                             //  88
                        " 486f66 00*77"                      // 120 name
                        " 342e312e32 00*27"                  // 200 version, text(32)
                        " 61646d696e 00*27"                  // 232 user
                        " 736563726574 00*26"                // 264 password "secret"
                        " 00 00 00*22");                     // 297 static address
    ASSERT_EQ(expected.size(), cgi::kSettingSize);
    EXPECT_EQ(cgi::BuildSetting("admin", "secret", n), expected);

    n.IpMode = 1;
    // IpMode 1 sets the DHCP byte at buffer 4 + 297, the same place the search answer carries it.
    EXPECT_EQ((*cgi::BuildSetting("admin", "secret", n))[4 + 297], 1);
    // An 80-byte name fills its field; a longer one is cut before a split character.
    n.Name = std::string(79, 'x') + "\xC3\xA9";
    auto cut = cgi::BuildSetting("admin", "secret", n);
    // The name field is payload 120..199, which is buffer 124..203. 79 'x' plus the two-byte UTF-8
    // character make 81 bytes, so the whole character is dropped and the 80th byte is NUL.
    EXPECT_EQ(std::string(cut->begin() + 124, cut->begin() + 204), std::string(79, 'x') + '\0');
    n.MacKey = "not a mac";
    // The MAC bytes are built from MacKey, so a MacKey that is not 12 hex digits yields no
    // datagram at all.
    EXPECT_FALSE(cgi::BuildSetting("admin", "secret", n));
}

TEST(CgiWire, SettingAnswer) {
    auto answer = [](std::string_view value, std::size_t size = 328) {
        // A 4-byte header plus 320 zero bytes puts the value at buffer 324..327, low byte first,
        // as SettingAnswer in the search tests does. The value "00800000" is 0x8000, which the
        // search tests treat as Taken.
        auto d = Cat({Hex("4448 0208 00*320"), Hex(value)});
        d.resize(size);
        return d;
    };
    EXPECT_EQ(cgi::DecodeSettingAnswer(answer("00800000")), true);
    EXPECT_EQ(cgi::DecodeSettingAnswer(answer("00800000", 400)), true);
    EXPECT_EQ(cgi::DecodeSettingAnswer(answer("01000000")), false);
    EXPECT_EQ(cgi::DecodeSettingAnswer(answer("00000080")), false);
    // 327 bytes cut the last value byte. A setting-answer header with a short body yields false (a
    // refusal), not nullopt.
    EXPECT_EQ(cgi::DecodeSettingAnswer(answer("00800000", 327)), false); // too short: refused
    EXPECT_EQ(cgi::DecodeSettingAnswer(answer("", 4)), false);
    // Not an answer at all: our own setting coming back, a search answer, garbage.
    TDevInfo n = Expected();
    // nullopt means "not a setting answer", so the caller can skip the datagram and keep waiting.
    // A false would end the wait as a refusal.
    EXPECT_EQ(cgi::DecodeSettingAnswer(*cgi::BuildSetting("a", "b", n)), std::nullopt);
    EXPECT_EQ(cgi::DecodeSettingAnswer(kAnswer), std::nullopt);
    EXPECT_EQ(cgi::DecodeSettingAnswer(Hex("44")), std::nullopt);
}
