// Random and mutated datagrams for every decoder, each in a heap buffer of exactly its length so that
// the address sanitizer sees any read past the received bytes. Counts are fixed; the seed is fixed.

#include "discovery/BinaryWire.h"
#include "discovery/CgiWire.h"
#include "discovery/MoIWire.h"
#include "protocols/ToolsNet.h"
#include "shell/CodePage.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>

using namespace qm;

namespace {

// The fixed round count, with fixed seeds, makes every run replay the same datagrams. It also sets
// the acceptance floors below: kRounds / 20 is 1500 and kRounds / 50 is 600.
constexpr int kRounds = 30000;

// Seeds that reach deep into each layout; mutations start from them.
std::vector<std::uint8_t> MoISeed() {
    // The zero-filled seed carries recognisable text at fixed offsets, including non-ASCII UTF-8
    // bytes in the name, so the decoder's text conversion sees multi-byte input. Byte 15 is one of
    // the values the MoI test rotates through.
    std::vector<std::uint8_t> d(218, 0);
    std::memcpy(d.data(), "MO_I", 4);
    d[4] = 1;
    d[15] = 195;
    std::memcpy(d.data() + 23, "00A0B1C2D3E4", 12);
    std::memcpy(d.data() + 36, "N\xC3\xA4me", 5);
    std::memcpy(d.data() + 88, "ddns.example.test", 17);
    std::memcpy(d.data() + 153, "cam42", 5);
    return d;
}

TDevInfo BinaryRecord() {
    TDevInfo r;
    r.IP = "192.168.1.70";
    r.Netmask = "255.255.255.0";
    r.Gateway = "192.168.1.1";
    r.Dns1 = "8.8.8.8";
    r.MacKey = "00A0B1C2D3E4";
    r.Serial = "0123456789abcd";
    r.Name = "Gar\xC3\xA4ge";
    r.IpMode = 2;
    return r;
}

std::vector<std::vector<std::uint8_t>> BinarySeeds() {
    // value() throws if the setting cannot be built, which fails the test. Bytes 8 up to 136 of
    // the built setting become a 128-byte block that is reused in each seed.
    auto setting = binary::BuildSetting(BinaryRecord(), BinaryRecord()).value();
    std::vector<std::uint8_t> block(setting.begin() + 8, setting.begin() + 136);
    // Builds one seed of the given size. Bytes 0–1 are 0x10, bytes 2–3 hold the kind with the low
    // byte first, the 128-byte block sits at blockAt, and the tail starts at 136. For the
    // announcement the block fills 12 to 140, which is exactly its 140-byte size.
    auto with = [&](std::uint16_t kind, std::size_t blockAt, std::size_t size, std::string_view tail) {
        std::vector<std::uint8_t> d(size, 0);
        d[0] = d[1] = 0x10;
        d[2] = static_cast<std::uint8_t>(kind), d[3] = static_cast<std::uint8_t>(kind >> 8);
        std::copy(block.begin(), block.end(), d.begin() + blockAt);
        std::copy(tail.begin(), tail.end(), d.begin() + 136);
        return d;
    };
    // One seed per datagram kind, of 140, 150 and 360 bytes. The Binary test cycles through them.
    return {with(binary::kAnnouncement, 12, 140, ""), with(binary::kDeviceBlock, 8, 150, "10.2.3"),
            with(binary::kDdnsBlock, 8, 360, "\0\0\0\0\0\0ddns.example.test")};
}

std::vector<std::uint8_t> CgiSeed() {
    // The 516-byte seed starts with the 'D','H',0x01,0x08 header. Its text fields are placed at
    // offsets counted from the end of that 4-byte header.
    std::vector<std::uint8_t> d(516, 0);
    d[0] = 'D', d[1] = 'H', d[2] = 0x01, d[3] = 0x08;
    std::memcpy(d.data() + 4, "192.168.1.90", 12);
    std::memcpy(d.data() + 4 + 16, "255.255.255.0", 13);
    std::memcpy(d.data() + 4 + 120, "Hof", 3);
    std::memcpy(d.data() + 4 + 320, "ddns.example.test", 17);
    d[4 + 297] = 1;
    return d;
}

// A mutated or random datagram: the seed's first bytes are kept often enough to pass the header checks.
std::vector<std::uint8_t> Mutate(const std::vector<std::uint8_t>& seed, std::mt19937& rng) {
    // Each call works on a copy, so the seed stays intact for later rounds. Every seed is
    // non-empty, so the modulo by d.size() in the flip cases never divides by zero.
    std::vector<std::uint8_t> d = seed;
    switch (rng() % 4) {
    case 0: // flip bytes
        for (int e = 0, n = 1 + static_cast<int>(rng() % 8); e < n; ++e)
            d[rng() % d.size()] = static_cast<std::uint8_t>(rng());
        break;
    case 1: // cut anywhere
        // The new length is uniform over 0 to the full size, so a 218-byte seed becomes 0–218
        // bytes and can become empty.
        d.resize(rng() % (d.size() + 1));
        break;
    case 2: { // random bytes of random length behind the seed's header
        // Only the first up to eight bytes survive. If the new length (0–1099) is shorter than
        // keep, the loop does nothing and just a prefix of the header is left.
        std::size_t keep = std::min<std::size_t>(d.size(), 8);
        d.resize(rng() % 1100);
        for (std::size_t i = keep; i < d.size(); ++i)
            d[i] = static_cast<std::uint8_t>(rng());
        break;
    }
    default: // flip bytes, then cut
        for (int e = 0, n = 1 + static_cast<int>(rng() % 8); e < n; ++e)
            d[rng() % d.size()] = static_cast<std::uint8_t>(rng() | 0x80);
        d.resize(rng() % (d.size() + 1));
        break;
    }
    return d;
}

// Runs decode over an exact-length heap copy.
template <typename F> void OnExactCopy(const std::vector<std::uint8_t>& d, F&& decode) {
    // The buffer is exactly d.size() bytes, so any read past the end hits the sanitizer's redzone.
    // It would not, if the vector's spare capacity were used. memcpy is skipped for empty input
    // because d.data() may then be null.
    auto heap = std::make_unique<std::uint8_t[]>(d.size());
    if (!d.empty()) std::memcpy(heap.get(), d.data(), d.size());
    decode(std::span<const std::uint8_t>(heap.get(), d.size()));
}

// Every accepted record must have a dotted IPv4 address. Its other addresses must be empty or
// dotted, and every text field must be valid UTF-8, however mangled the input was.
void ExpectSound(const TDevInfo& r) {
    EXPECT_TRUE(net::IsDottedIPv4(r.IP)) << r.IP;
    for (const std::string* a : {&r.Netmask, &r.Gateway, &r.Dns1, &r.Dns2})
        EXPECT_TRUE(a->empty() || net::IsDottedIPv4(*a)) << *a;
    for (const std::string* t : {&r.Mac, &r.Serial, &r.Name, &r.Version, &r.DdnsServer, &r.DdnsUser,
                                 &r.DdnsPassword, &r.DdnsHost, &r.LoginUser, &r.LoginPassword})
        EXPECT_TRUE(cp::IsValidUtf8(*t));
}

} // namespace

TEST(WireFuzz, MoI) {
    std::mt19937 rng(2001);
    auto seed = MoISeed();
    int accepted = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto d = Mutate(seed, rng);
        // In every third round with at least 16 bytes, byte 15 is reset to one of 64, 65 or 195.
        // This way the decoder meets each of these values and not only the seed's 195 or random
        // bytes.
        if (d.size() > 15 && round % 3 == 0) d[15] = std::array<std::uint8_t, 3>{64, 65, 195}[rng() % 3];
        OnExactCopy(d, [&](auto bytes) {
            if (auto r = moi::DecodeMoI(bytes)) {
                ++accepted;
                ExpectSound(*r);
            }
        });
    }
    // With 30000 rounds, more than 1500 must be accepted.
    EXPECT_GT(accepted, kRounds / 20); // the mutations do reach the decoder's body
}

TEST(WireFuzz, Binary) {
    std::mt19937 rng(2002);
    auto seeds = BinarySeeds();
    int answered = 0, decoded = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto d = Mutate(seeds[round % seeds.size()], rng);
        OnExactCopy(d, [&](auto bytes) {
            auto reply = binary::DecodeBinary(bytes);
            if (!reply.answer.empty()) {
                ++answered;
                // A non-empty answer must always have kRequestSize bytes. It may only come from an
                // input of at least kDeviceBlockMin bytes.
                EXPECT_EQ(reply.answer.size(), binary::kRequestSize);
                EXPECT_GE(bytes.size(), binary::kDeviceBlockMin);
            }
            if (reply.device) {
                ++decoded;
                ExpectSound(*reply.device);
            }
            if (reply.ddns) {
                EXPECT_TRUE(cp::IsValidUtf8(reply.ddns->DdnsServer));
                EXPECT_TRUE(cp::IsValidUtf8(reply.ddns->DdnsUser));
                EXPECT_TRUE(cp::IsValidUtf8(reply.ddns->DdnsPassword));
            }
        });
    }
    EXPECT_GT(answered, kRounds / 20);
    // The floors are 1500 answers and 600 decoded devices out of 30000 rounds.
    EXPECT_GT(decoded, kRounds / 50);
}

TEST(WireFuzz, CgiSearchAnswer) {
    std::mt19937 rng(2003);
    auto seed = CgiSeed();
    int accepted = 0;
    for (int round = 0; round < kRounds; ++round) {
        OnExactCopy(Mutate(seed, rng), [&](auto bytes) {
            if (auto r = cgi::DecodeSearchAnswer(bytes)) {
                ++accepted;
                ExpectSound(*r);
                // Every accepted search answer yields a MAC string of exactly 17 characters.
                EXPECT_EQ(r->Mac.size(), 17u);
            }
        });
    }
    EXPECT_GT(accepted, kRounds / 20);
}

TEST(WireFuzz, CgiSettingAnswer) {
    std::mt19937 rng(2004);
    std::vector<std::uint8_t> seed(328, 0);
    // The 328-byte seed has the 'D','H',0x02,0x08 header and 0x80 at byte 325. Mutations keep
    // these often enough for some answers to pass.
    seed[0] = 'D', seed[1] = 'H', seed[2] = 0x02, seed[3] = 0x08, seed[325] = 0x80;
    int taken = 0;
    for (int round = 0; round < kRounds; ++round) {
        OnExactCopy(Mutate(seed, rng), [&](auto bytes) {
            auto r = cgi::DecodeSettingAnswer(bytes);
            // A round counts only when the decoder both returns a value and that value is true.
            // Such answers must come from at least kSettingAnswerSize bytes.
            if (r && *r) {
                ++taken;
                EXPECT_GE(bytes.size(), cgi::kSettingAnswerSize);
            }
        });
    }
    // A single accepted answer is enough here.
    EXPECT_GT(taken, 0);
}
