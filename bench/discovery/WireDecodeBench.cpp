// Decode throughput of each family's discovery answers (one datagram per iteration, one core).

#include "discovery/BinaryWire.h"
#include "discovery/CgiWire.h"
#include "discovery/MoIWire.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>

namespace {

// Cycling through 256 distinct datagrams keeps every iteration from decoding the same bytes.
constexpr int kCameras = 256; // distinct datagrams, cycled

template <typename Make> std::vector<std::vector<std::uint8_t>> Many(Make make) {
    std::vector<std::vector<std::uint8_t>> v;
    for (int i = 0; i < kCameras; ++i)
        v.push_back(make(i));
    return v;
}

// Copies the text without its terminating zero; the bytes after it keep their earlier value, which
// is zero in these freshly sized vectors.
void PutText(std::vector<std::uint8_t>& d, std::size_t at, const char* text) {
    std::memcpy(d.data() + at, text, std::strlen(text));
}

// A 195-byte MO_I body: the longest answer, with DDNS texts.
std::vector<std::uint8_t> MoIAnswer(int i) {
    // The vector starts as 218 zero bytes, so every byte not set below stays 0.
    std::vector<std::uint8_t> d(218, 0);
    PutText(d, 0, "MO_I");
    d[4] = 1;
    d[15] = 195;
    char mac[16];
    // i = 255 gives "00A0B10000FF": twelve characters, which fits the 16-byte buffer.
    std::snprintf(mac, sizeof mac, "00A0B1%06X", i);
    PutText(d, 23, mac);
    // The literal is split because a hex escape takes every hex digit that follows, so the "c" and
    // "e" of "che" would otherwise be read into the escape.
    PutText(d, 36,
            "Kamera K\xC3\xBC"
            "che");
    // Two of these bytes come from i, so the 256 datagrams differ.
    d[57] = 10, d[58] = 0, d[59] = static_cast<std::uint8_t>(i >> 8), d[60] = static_cast<std::uint8_t>(i);
    d[61] = 255, d[62] = 255, d[63] = 0;
    d[65] = 10, d[68] = 1;
    d[69] = 8, d[70] = 8, d[71] = 8, d[72] = 8;
    d[77] = 32, d[78] = 1, d[80] = 7;
    d[86] = 80;
    d[87] = 1;
    PutText(d, 88, "ddns.example.test");
    PutText(d, 153, "cam00042");
    return d;
}

std::vector<std::uint8_t> BinaryDeviceBlock(int i) {
    // A 150-byte block, zero except where set below.
    std::vector<std::uint8_t> d(150, 0);
    d[0] = d[1] = 0x10;
    d[2] = 0x12, d[3] = 0x8F;
    d[6] = 142;
    char ip[16];
    std::snprintf(ip, sizeof ip, "10.0.%d.%d", (i >> 8) & 255, i & 255);
    PutText(d, 8, ip);
    PutText(d, 8 + 16, "255.255.0.0");
    PutText(d, 8 + 32, "10.0.0.1");
    PutText(d, 8 + 48, "8.8.8.8");
    PutText(d, 8 + 64, "208.67.222.222");
    d[8 + 80] = 80;
    // Only the last of these bytes varies with i.
    d[8 + 88] = 0x00, d[8 + 89] = 0xA0, d[8 + 93] = static_cast<std::uint8_t>(i);
    d[8 + 96] = 0x12;
    PutText(d, 8 + 104, "Garage Nord");
    PutText(d, 136, "10.2.3");
    return d;
}

std::vector<std::uint8_t> CgiAnswer(int i) {
    // A 516-byte answer, zero except where set below.
    std::vector<std::uint8_t> d(516, 0);
    d[0] = 'D', d[1] = 'H', d[2] = 0x01, d[3] = 0x08;
    char ip[16];
    // The address comes from i in the same way as in BinaryDeviceBlock.
    std::snprintf(ip, sizeof ip, "10.0.%d.%d", (i >> 8) & 255, i & 255);
    PutText(d, 4, ip);
    PutText(d, 4 + 16, "255.255.0.0");
    PutText(d, 4 + 32, "10.0.0.1");
    PutText(d, 4 + 48, "8.8.8.8");
    PutText(d, 4 + 64, "208.67.222.222");
    d[4 + 80] = 0x00, d[4 + 81] = 0x62, d[4 + 85] = static_cast<std::uint8_t>(i);
    d[4 + 86] = 80;
    PutText(d, 4 + 88, "TCAM-001122334455");
    PutText(d, 4 + 120, "Hof Einfahrt");
    PutText(d, 4 + 200, "4.1.2.9");
    PutText(d, 4 + 232, "admin");
    d[4 + 297] = 1;
    PutText(d, 4 + 320, "ddns.example.test");
    PutText(d, 4 + 384, "t00042.ddns.example.test");
    PutText(d, 4 + 448, "t00042");
    PutText(d, 4 + 480, "secret");
    return d;
}

template <typename Decode>
void Run(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& datagrams, Decode decode) {
    // bytes adds up every datagram's size, so SetBytesProcessed reports byte throughput alongside
    // items.
    std::size_t next = 0, bytes = 0;
    for (auto _ : state) {
        const auto& d = datagrams[next];
        // Wraps at the vector's size, cycling through all datagrams in order.
        next = (next + 1) % datagrams.size();
        bytes += d.size();
        auto r = decode(std::span<const std::uint8_t>(d));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_DecodeMoI(benchmark::State& state) {
    // The static is built on the first call only, before the timing loop, so building the
    // datagrams is never timed and repeated runs reuse them.
    static const auto d = Many(MoIAnswer);
    Run(state, d, [](auto b) { return qm::moi::DecodeMoI(b); });
}
BENCHMARK(BM_DecodeMoI);

// The device block with the DDNS request built from it, as the reply path does.
void BM_DecodeBinaryDeviceBlock(benchmark::State& state) {
    static const auto d = Many(BinaryDeviceBlock);
    Run(state, d, [](auto b) { return qm::binary::DecodeBinary(b); });
}
BENCHMARK(BM_DecodeBinaryDeviceBlock);

void BM_DecodeCgiAnswer(benchmark::State& state) {
    static const auto d = Many(CgiAnswer);
    Run(state, d, [](auto b) { return qm::cgi::DecodeSearchAnswer(b); });
}
BENCHMARK(BM_DecodeCgiAnswer);

} // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
