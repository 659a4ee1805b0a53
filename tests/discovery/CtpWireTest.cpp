/*
 * Checks how ctp::DecodeReply turns a "REPLY" datagram into a TDevInfo, or rejects it. One full
 * answer checks every field mapping. A short test makes sure "-ddns" is matched only as a whole
 * key. A table covers the edge forms: port fallback, separators, duplicate keys, missing CR LF,
 * address validation and byte sequences that are not UTF-8. A seeded fuzz loop feeds mutated and
 * random datagrams to check that decoding never reads out of bounds.
 */
#include "discovery/CtpWire.h"

#include <gtest/gtest.h>
#include <random>

using namespace qm;

namespace {
// Views the text's bytes as a span without copying them, so the decoder sees exactly text.size()
// bytes.
std::optional<TDevInfo> Decode(std::string_view text) {
    return ctp::DecodeReply({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Carries every key the decoder knows. It is also the starting point for the fuzz loop's
// mutations.
const std::string kFull = "REPLY * CTP/1.0\r\n"
                          "-sn E1000123\r\n"
                          "-name Porch\r\n"
                          "-ip 192.168.77.31\r\n"
                          "-netmask 255.255.255.0\r\n"
                          "-portctp 8080\r\n"
                          "-mdns 192.168.77.1\r\n"
                          "-sdns 8.8.4.4\r\n"
                          "-mac 00:0E:53:12:34:56\r\n"
                          "-gw 192.168.77.1\r\n"
                          "-ddnsuser cam123\r\n"
                          "-ddnspswd s3cret\r\n"
                          "-ddns ddns.example.test:808\r\n"
                          "-version 2.4.1.7\r\n"
                          "\r\n";
} // namespace

TEST(CtpReply, DecodesEveryField) {
    auto r = Decode(kFull);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Family, dfCtp);
    // The reply has no line for the address mode, yet the decoded record reports 2.
    EXPECT_EQ(r->IpMode, 2);
    EXPECT_EQ(r->Serial, "E1000123");
    EXPECT_EQ(r->Name, "Porch");
    EXPECT_EQ(r->IP, "192.168.77.31");
    EXPECT_EQ(r->Netmask, "255.255.255.0");
    EXPECT_EQ(r->HttpPort, 8080);
    EXPECT_EQ(r->Dns1, "192.168.77.1");
    EXPECT_EQ(r->Dns2, "8.8.4.4");
    // The colons are stripped, so "00:0E:53:12:34:56" becomes "000E53123456", and MacKey holds the
    // same text here.
    EXPECT_EQ(r->Mac, "000E53123456");
    EXPECT_EQ(r->MacKey, "000E53123456");
    EXPECT_EQ(r->Gateway, "192.168.77.1");
    EXPECT_EQ(r->DdnsUser, "cam123");
    EXPECT_EQ(r->DdnsPassword, "s3cret");
    EXPECT_EQ(r->DdnsServer, "ddns.example.test:808");
    EXPECT_EQ(r->Version, "2.4.1.7");
}

TEST(CtpReply, DdnsKeyIsMatchedAsAWholeName) {
    // The password line first must never become the server name.
    auto r = Decode("REPLY\r\n-ip 10.0.0.5\r\n-ddnspswd topsecret\r\n-ddnsuser u1\r\n-ddns "
                    "srv.example.test\r\n-mac 00:01\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->DdnsServer, "srv.example.test");
    EXPECT_EQ(r->DdnsPassword, "topsecret");
    EXPECT_EQ(r->DdnsUser, "u1");
    // The server stays empty even though "-ddnspswd" begins with "ddns". Only a line whose key is
    // exactly "ddns" fills it.
    auto noServer = Decode("REPLY\r\n-ip 10.0.0.5\r\n-ddnspswd topsecret\r\n");
    ASSERT_TRUE(noServer);
    EXPECT_EQ(noServer->DdnsServer, "");
}

// Missing, non-numeric, above 65535 or zero "-portctp" values all fall back to 80. A missing or
// malformed "-ip" rejects the whole answer, while a bad netmask only leaves that field empty.
TEST(CtpReply, EdgeForms) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        std::uint16_t port;
        std::string ip, mask, mac, serial;
    } cases[] = {
        {"no portctp line gives 80", "REPLY\r\n-ip 10.0.0.5\r\n", true, 80, "10.0.0.5", "", "", ""},
        {"portctp not a number gives 80", "REPLY\r\n-ip 10.0.0.5\r\n-portctp http\r\n", true, 80, "10.0.0.5",
         "", "", ""},
        {"portctp out of range gives 80", "REPLY\r\n-ip 10.0.0.5\r\n-portctp 70000\r\n", true, 80, "10.0.0.5",
         "", "", ""},
        {"portctp 0 gives 80", "REPLY\r\n-ip 10.0.0.5\r\n-portctp 0\r\n", true, 80, "10.0.0.5", "", "", ""},
        {"portctp taken", "REPLY\r\n-ip 10.0.0.5\r\n-portctp 8081\r\n", true, 8081, "10.0.0.5", "", "", ""},
        {"any one separator character", "REPLY\r\n-ip=10.1.2.3\r\n-sn:AB\r\n", true, 80, "10.1.2.3", "", "",
         "AB"},
        {"first line of a key wins", "REPLY\r\n-ip 1.2.3.4\r\n-sn one\r\n-sn two\r\n", true, 80, "1.2.3.4",
         "", "", "one"},
        {"last line without CR LF", "REPLY\r\n-ip 1.2.3.4\r\n-mac aa:bb:cc:dd:ee:ff", true, 80, "1.2.3.4", "",
         "aabbccddeeff", ""},
        {"bare key gives empty value", "REPLY\r\n-sn\r\n-ip 1.2.3.4\r\n", true, 80, "1.2.3.4", "", "", ""},
        {"no ip line refuses the answer", "REPLY\r\n-sn AB\r\n-mac aa:bb\r\n", false, 0, "", "", "", ""},
        {"an ip that is not an address refuses the answer", "REPLY\r\n-ip 1.2.3.4/../x\r\n", false, 0, "", "",
         "", ""},
        {"an ip with a URL in it refuses the answer", "REPLY\r\n-ip evil.test/#\r\n", false, 0, "", "", "",
         ""},
        {"an ip with leading zeros refuses the answer", "REPLY\r\n-ip 010.010.010.010\r\n", false, 0, "", "",
         "", ""},
        {"a bad mask is left empty", "REPLY\r\n-ip 1.2.3.4\r\n-netmask 255.255.x.0\r\n", true, 80, "1.2.3.4",
         "", "", ""},
        {"texts that are not UTF-8 are held as UTF-8", "REPLY\r\n-ip 1.2.3.4\r\n-sn A\xB5\r\n-mac a\xFF\r\n",
         true, 80, "1.2.3.4", "", "a\xEF\xBF\xBD", "A\xEF\xBF\xBD"},
        {"not an answer", "SEARCH * CTP/1.0\r\nFrom:0.0.0.0\r\n\r\n", false, 0, "", "", "", ""},
        {"lower-case reply", "reply\r\n-ip 1.2.3.4\r\n", false, 0, "", "", "", ""},
        {"too short", "REPL", false, 0, "", "", "", ""},
    };
    for (const auto& c : cases) {
        auto r = Decode(c.text);
        // For a rejected case the loop moves on without checking fields, so that row's expected
        // values are never compared.
        ASSERT_EQ(r.has_value(), c.accepted) << c.name;
        if (!r) continue;
        EXPECT_EQ(r->HttpPort, c.port) << c.name;
        EXPECT_EQ(r->IP, c.ip) << c.name;
        EXPECT_EQ(r->Netmask, c.mask) << c.name;
        EXPECT_EQ(r->Mac, c.mac) << c.name;
        EXPECT_EQ(r->Serial, c.serial) << c.name;
    }
}

// The fixed seed 99 makes all 20000 rounds the same on every run, so a crash can be reproduced.
TEST(CtpReply, RandomAndMutatedDatagramsNeverCrash) {
    std::mt19937 rng(99);
    for (int round = 0; round < 20000; ++round) {
        std::string d = kFull;
        for (int e = 0, n = 1 + static_cast<int>(rng() % 6); e < n; ++e) {
            // The string is never empty here, because a truncation keeps at+1 bytes, so the modulo
            // never divides by zero.
            std::size_t at = rng() % d.size();
            if (rng() % 2)
                d[at] = static_cast<char>(rng());
            else
                d.resize(at + 1);
        }
        if (round % 5 == 0) {
            // A length of 0 is possible. Then the replace below inserts "REPLY" into the empty
            // string, and d becomes exactly "REPLY".
            d.assign(rng() % 1100, '\0');
            // Each generated 32-bit value is narrowed to char, so any byte value can appear after
            // the "REPLY" prefix.
            std::generate(d.begin(), d.end(), rng);
            d.replace(0, std::min<std::size_t>(5, d.size()), "REPLY");
        }
        // A heap copy of the exact length, so the sanitizer sees any read past the end.
        std::vector<std::uint8_t> exact(d.begin(), d.end());
        (void)ctp::DecodeReply(exact);
    }
}
