/*
 * Tests the binary-family wire code against the fixture datagrams. DecodeBinary sorts a datagram
 * into an announcement (answered with a block request), a device block (decoded and answered), or
 * a DDNS block (decoded, not answered). It ignores the program's own requests and datagrams that
 * are short or of other kinds. Address texts must be dotted IPv4, and cut texts are read as far as
 * they go. BuildSetting writes a header followed by the current and the new 128-byte blocks.
 * Expected is the TDevInfo that kBlock plus the version text decodes to.
 */
#include "discovery/BinaryWire.h"

#include "discovery/BinaryFixtures.h"
#include "discovery/SearchRequests.h"
#include "discovery/WireHex.h"

#include <gtest/gtest.h>

using namespace qm;
using qm::test::Cat;
using qm::test::First;
using qm::test::Hex;
using qm::test::kAnnouncement;
using qm::test::kBlock;
using qm::test::kDdnsBlock;
using qm::test::kDeviceBlock;

namespace {

// MacKey is the upper-case form of Mac, Version comes from the bytes after the block, and IpMode 2
// matches the block's zero address-mode byte.
TDevInfo Expected() {
    TDevInfo r;
    r.Family = dfBinary;
    r.IP = "192.168.1.70";
    r.Netmask = "255.255.255.0";
    r.Gateway = "192.168.1.1";
    r.Dns1 = "8.8.8.8";
    r.Dns2 = "8.8.4.4";
    r.HttpPort = 80;
    r.DataPort = 9000;
    r.Mac = "00a0b1c2d3e4";
    r.MacKey = "00A0B1C2D3E4";
    r.ExtraWord = 0xBEEF;
    r.Serial = "0123456789abcd";
    r.IpMode = 2;
    r.Name = "Garage";
    r.Version = "10.2.3";
    return r;
}

} // namespace

// Device block 8 + 128 + 7 = 143 bytes; announcement 8 + 4 + 128 = 140; DDNS block 8 + 128 + 207 =
// 343.
TEST(BinaryWire, FixturesHaveTheirLayoutSizes) {
    ASSERT_EQ(kBlock.size(), 128u);
    ASSERT_EQ(kDeviceBlock.size(), 143u);
    ASSERT_EQ(kAnnouncement.size(), 140u);
    ASSERT_EQ(kDdnsBlock.size(), 343u);
}

TEST(BinaryWire, ExchangeAnswersAnnouncementAndDeviceBlock) {
    // Announcement: echoed header with kind 0x0F12 and length 128, then the block found at offset 12.
    auto a = binary::DecodeBinary(kAnnouncement);
    EXPECT_FALSE(a.device);
    EXPECT_FALSE(a.ddns);
    // The answer carries the announcement's echo word, while the kind and length fields are
    // replaced.
    EXPECT_EQ(a.answer, Cat({Hex("1010 120f 5678 8000"), kBlock}));

    // Device block: decoded, answered with kind 0x0F0F and the block.
    auto b = binary::DecodeBinary(kDeviceBlock);
    ASSERT_TRUE(b.device);
    EXPECT_EQ(*b.device, Expected());
    EXPECT_EQ(b.answer, Cat({Hex("1010 0f0f 3412 8000"), kBlock}));

    auto c = binary::DecodeBinary(kDdnsBlock);
    // A DDNS block is decoded but produces no answer datagram.
    EXPECT_TRUE(c.answer.empty());
    ASSERT_TRUE(c.ddns);
    EXPECT_EQ(c.ddns->Mac, "00a0b1c2d3e4");
    EXPECT_EQ(c.ddns->DdnsServer, "ddns.example.test");
    EXPECT_EQ(c.ddns->DdnsUser, "cam42");
    EXPECT_EQ(c.ddns->DdnsPassword, "s3cret");

    TDevInfo stored = Expected();
    // Keeps the stored device's fields and adds only the DDNS ones.
    TDevInfo merged = binary::WithDdns(stored, *c.ddns);
    EXPECT_EQ(merged.DdnsUser, "cam42");
    EXPECT_EQ(merged.IP, stored.IP);
    EXPECT_TRUE(binary::AcceptsDdns(stored)); // version "10."
}

// The same full MAC is accepted with versions 10.2 and 0.9 but refused with 7.0, a short MAC is
// accepted with 7.0, and a different MAC is refused even with 100.1.
TEST(BinaryWire, DdnsAcceptance) {
    struct Case {
        const char* mac;
        const char* version;
        bool accepted;
    } cases[] = {{"00a0b1c2d3e4", "10.2", true},
                 {"00a0b1c2d3e4", "0.9", true},
                 {"00A0B1", "7.0", true},
                 {"00a0b1c2d3e4", "7.0", false},
                 {"00b0b1c2d3e4", "100.1", false}};
    for (const auto& c : cases) {
        TDevInfo r;
        r.Mac = c.mac;
        r.Version = c.version;
        EXPECT_EQ(binary::AcceptsDdns(r), c.accepted) << c.mac << " " << c.version;
    }
}

TEST(BinaryWire, IgnoresOwnRequestsOtherKindsAndShortDatagrams) {
    // A stale earlier DDNS block (with its password) sits in the receive buffer behind each short
    // datagram: nothing may be answered or decoded from it.
    auto stale = [](std::vector<std::uint8_t> head) {
        // The head is copied over a full DDNS block and then cut with First, so any read past the
        // span's end would find real DDNS data.
        auto buf = kDdnsBlock;
        std::copy(head.begin(), head.end(), buf.begin());
        return buf;
    };
    auto shortAnnouncement = stale(Hex("1010 018f 0000 8400 00*12"));
    auto shortBlock = stale(Hex("1010 128f 0000 8000 00*30"));
    auto search = search::BinarySearch();
    // Built from the fixtures, so each request is exactly what the program would send.
    auto blockRequest = binary::BlockRequestFor(kAnnouncement).value();
    auto ddnsRequest = binary::DdnsRequestFor(kDeviceBlock).value();
    // Only the second byte differs from the fixtures' leading 1010 pair.
    auto oneMagic = Hex("1011 128f 0000 8000");
    auto setting = binary::BuildSetting(Expected(), Expected()).value();
    struct Case {
        const char* name;
        std::span<const std::uint8_t> d;
    } cases[] = {
        {"our search coming back", search},
        {"our block request coming back", blockRequest},
        {"our DDNS request coming back", ddnsRequest},
        {"our setting coming back", setting},
        {"announcement of 139 bytes", First(kAnnouncement, 139)},
        {"announcement of 20 bytes before stale bytes", First(shortAnnouncement, 20)},
        {"device block cut inside the block", First(shortBlock, 38)},
        {"device block of 135 bytes", First(kDeviceBlock, 135)},
        {"DDNS block of 141 bytes", First(kDdnsBlock, 141)},
        {"header cut", First(kDeviceBlock, 7)},
        {"one magic byte only", oneMagic},
    };
    // Every case must yield no device, no DDNS data and no answer.
    for (const auto& c : cases) {
        auto r = binary::DecodeBinary(c.d);
        EXPECT_FALSE(r.device) << c.name;
        EXPECT_FALSE(r.ddns) << c.name;
        EXPECT_TRUE(r.answer.empty()) << c.name;
    }
}

TEST(BinaryWire, CutTextsAreReadAsFarAsTheyGo) {
    // The version is what the datagram holds past the block, up to its first NUL.
    auto noVersion = binary::DecodeDeviceBlock(First(kDeviceBlock, 136));
    ASSERT_TRUE(noVersion);
    EXPECT_EQ(noVersion->Version, "");
    EXPECT_EQ(binary::DecodeDeviceBlock(First(kDeviceBlock, 140))->Version, "10.2");
    auto unterminated = binary::DecodeDeviceBlock(First(kDeviceBlock, 142));
    EXPECT_EQ(unterminated->Version, "10.2.3");

    // DDNS texts: a block that ends inside the user name has no password.
    auto cut = binary::DecodeDdnsBlock(First(kDdnsBlock, 276));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->DdnsServer, "ddns.example.test");
    EXPECT_EQ(cut->DdnsUser, "cam4");
    EXPECT_EQ(cut->DdnsPassword, "");

    // A server text without terminator stops where the user text begins.
    auto full = kDdnsBlock;
    // Bytes 142–271 (130 of them) hold no NUL, so the server text ends where the user field
    // starts.
    std::fill(full.begin() + 142, full.begin() + 272, 'x');
    EXPECT_EQ(binary::DecodeDdnsBlock(full)->DdnsServer, std::string(130, 'x'));
}

TEST(BinaryWire, AddressTextsMustBeDottedIPv4) {
    // at is an offset inside the block, past the 8-byte header; the 16-byte field is cleared
    // before the text is written.
    auto withField = [](std::size_t at, std::string_view text) {
        auto d = kDeviceBlock;
        std::fill(d.begin() + 8 + at, d.begin() + 8 + at + 16, 0);
        std::copy(text.begin(), text.end(), d.begin() + 8 + at);
        return d;
    };
    // A bad IP rejects the whole block, and in DecodeBinary it also suppresses the answer.
    EXPECT_FALSE(binary::DecodeDeviceBlock(withField(0, "evil.test/#")));
    EXPECT_FALSE(binary::DecodeDeviceBlock(withField(0, "")));
    EXPECT_FALSE(binary::DecodeDeviceBlock(withField(0, "1.2.3.4.5")));
    EXPECT_FALSE(binary::DecodeBinary(withField(0, "256.1.1.1")).answer.size());
    // A bad mask or DNS text only empties that field; the block is still decoded.
    auto badMask = binary::DecodeDeviceBlock(withField(16, "255.255.x.0"));
    ASSERT_TRUE(badMask);
    EXPECT_EQ(badMask->Netmask, "");
    EXPECT_EQ(binary::DecodeDeviceBlock(withField(64, "8.8.4.4:53"))->Dns2, "");
    // Sixteen characters fill the field without a terminator; no address is that long.
    EXPECT_EQ(binary::DecodeDeviceBlock(withField(32, "192.168.100.1001"))->Gateway, "");
}

// Only the first n bytes are used, so extra digits are ignored; too few digits, separators or a
// non-hex digit give nothing, and n = 0 gives an empty vector.
TEST(BinaryWire, HexToBytes) {
    auto expected = std::vector<std::uint8_t>{0x00, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4};
    EXPECT_EQ(HexToBytes("00a0b1c2d3e4", 6), expected);
    EXPECT_EQ(HexToBytes("00A0B1C2D3E4", 6), expected); // the binary and upper-case forms agree
    EXPECT_EQ(HexToBytes("00A0B1C2D3E4FF", 6), expected);
    EXPECT_FALSE(HexToBytes("00A0B1C2D3E", 6));
    EXPECT_FALSE(HexToBytes("00:A0:B1:C2:D3:E4", 6));
    EXPECT_FALSE(HexToBytes("00A0B1C2D3G4", 6));
    EXPECT_EQ(HexToBytes("", 0), std::vector<std::uint8_t>{});
}

// The new HTTP port 8080 fills all three port fields, IpMode 1 writes 01 at byte 103, and the name
// is cut to 22 bytes followed by zeros.
TEST(BinaryWire, BuildsTheNetworkSetting) {
    TDevInfo current = Expected();
    TDevInfo n = current;
    n.IP = "192.168.1.80";
    n.Dns1 = "8.8.8.8";
    n.Dns2 = "208.67.222.222";
    n.HttpPort = 8080;
    n.IpMode = 1;
    n.Name = std::string(22, 'a') + "\xC3\xA9"; // 24 bytes: cut before the two-byte character

    auto expected = Cat({Hex("1010 020f 0000 0001"),
                         // current camera: every port field carries its HTTP port
                         Hex("3139322e3136382e312e3730 00*4 3235352e3235352e3235352e30 00*3"
                             " 3139322e3136382e312e31 00*5 382e382e382e38 00*9 382e382e342e34 00*9"
                             " 5000 5000 5000 2823 00a0b1c2d3e4 efbe 0123456789abcd 00 476172616765 00*18"),
                         // new values
                         Hex("3139322e3136382e312e3830 00*4 3235352e3235352e3235352e30 00*3"
                             " 3139322e3136382e312e31 00*5 382e382e382e38 00*9"
                             " 3230382e36372e3232322e323232 00*2"
                             " 901f 901f 901f 2823 00a0b1c2d3e4 efbe 0123456789abcd 01 61*22 00*2")});
    // Checks that the hand-written expectation has the real setting size before comparing
    // contents.
    ASSERT_EQ(expected.size(), binary::kSettingSize);
    EXPECT_EQ(binary::BuildSetting(n, current), expected);
}

// The 24-byte name field holds at most 23 bytes plus a NUL; a multi-byte character that would
// cross byte 23 is dropped whole.
TEST(BinaryWire, SettingNameIsCutOnACharacterBoundary) {
    struct Case {
        const char* name;
        std::string value;
        std::string written; // the 24 name bytes of the block
    } cases[] = {
        {"short name", "Hof", std::string("Hof") + std::string(21, '\0')},
        {"23 bytes fit with terminator", std::string(23, 'n'), std::string(23, 'n') + '\0'},
        {"24 bytes cut to 23", std::string(24, 'n'), std::string(23, 'n') + '\0'},
        {"two-byte character ending at 23 kept", std::string(21, 'n') + "\xC3\xA9",
         std::string(21, 'n') + "\xC3\xA9" + '\0'},
        {"three-byte character across 23 dropped", std::string(21, 'n') + "\xE2\x82\xAC",
         std::string(21, 'n') + std::string(3, '\0')},
        {"four-byte character across 23 dropped", std::string(20, 'n') + "\xF0\x9F\x93\xB7",
         std::string(20, 'n') + std::string(4, '\0')},
    };
    for (const auto& c : cases) {
        TDevInfo r = Expected();
        r.Name = c.value;
        auto d = binary::BuildSetting(r, r);
        ASSERT_TRUE(d) << c.name;
        // The name is checked in both blocks, at 8 and at 136, at offset 104 inside each.
        for (std::size_t block : {std::size_t(8), std::size_t(136)})
            EXPECT_EQ(std::string(d->begin() + block + 104, d->begin() + block + 128), c.written) << c.name;
    }
}

TEST(BinaryWire, SettingCarriesModeAndRefusesBadInput) {
    TDevInfo r = Expected();
    r.IpMode = 2;
    auto d = binary::BuildSetting(r, r);
    ASSERT_TRUE(d);
    // IpMode 2 writes 0 at the address-mode byte 103 of both blocks.
    EXPECT_EQ((*d)[8 + 103], 0);
    EXPECT_EQ((*d)[136 + 103], 0);

    // The MAC may come in any text form that normalizes to 12 hex digits.
    TDevInfo dashed = r;
    dashed.MacKey.clear();
    dashed.Mac = "00-a0-b1-c2-d3-e4";
    // With MacKey empty, the dashed Mac gives the same datagram, so the MAC is taken from Mac when
    // MacKey is absent.
    EXPECT_EQ(binary::BuildSetting(dashed, r), d);

    TDevInfo badMac = r;
    badMac.MacKey = "00A0B1C2D3";
    // A MAC too short in either device, or an IP that is not dotted IPv4, refuses the setting.
    EXPECT_FALSE(binary::BuildSetting(badMac, r));
    EXPECT_FALSE(binary::BuildSetting(r, badMac));
    TDevInfo badIp = r;
    badIp.IP = "camera.local";
    EXPECT_FALSE(binary::BuildSetting(badIp, r));

    TDevInfo badSerial = r;
    badSerial.Serial = "xyz";
    // A serial that is not hex does not refuse the setting; the new block gets seven zero bytes at
    // 96–102 instead.
    auto zeros = binary::BuildSetting(badSerial, r);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(std::vector<std::uint8_t>(zeros->begin() + 136 + 96, zeros->begin() + 136 + 103),
              std::vector<std::uint8_t>(7, 0));
}
