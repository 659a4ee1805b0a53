// Decode + merge of CTP answers into a list that already holds 10,000 cameras.

#include "discovery/DiscoveryManager.h"

#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Builds one CTP REPLY in which i sets the serial, name, IP, MAC and DDNS user, and generation
// changes only portctp (80 when even, 81 when odd). For example, i = 70000 gives MAC
// 00:0E:53:01:11:70 and IP 10.1.17.112.
std::string Answer(int i, int generation) {
    char mac[32], ip[32];
    std::snprintf(mac, sizeof mac, "00:0E:53:%02X:%02X:%02X", (i >> 16) & 255, (i >> 8) & 255, i & 255);
    std::snprintf(ip, sizeof ip, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
    return std::string("REPLY * CTP/1.0\r\n-sn E") + std::to_string(100000 + i) + "\r\n-name Camera " +
           std::to_string(i) + "\r\n-ip " + ip + "\r\n-netmask 255.0.0.0\r\n-portctp " +
           std::to_string(80 + generation % 2) + "\r\n-mdns 10.0.0.1\r\n-sdns 10.0.0.2\r\n-mac " + mac +
           "\r\n-gw 10.0.0.1\r\n-ddnsuser u" + std::to_string(i) +
           "\r\n-ddnspswd p\r\n-ddns ddns.example.test\r\n"
           "-version 2.4.1.7\r\n\r\n";
}

// The list is filled with all 10,000 generation-0 answers before timing starts, so every timed
// merge meets a camera that is already listed.
void BM_DecodeMergeInto10k(benchmark::State& state) {
    constexpr int kCameras = 10000;
    qm::THandOver ui([] {});
    qm::TDiscoveryManager m(ui);
    std::vector<std::string> answers;
    for (int i = 0; i < kCameras; ++i)
        answers.push_back(Answer(i, 0));
    for (const auto& a : answers)
        m.MergeDevice(*m.DecodeReply({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()}));
    // Every tenth answer carries a change, so the update path is measured too.
    for (int i = 0; i < kCameras; i += 10)
        answers[i] = Answer(i, 1);
    // Round-robin cursor over the answers: after the last one it wraps to 0, so the timed loop
    // cycles through all 10,000 in order.
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& a = answers[next];
        next = next + 1 == answers.size() ? 0 : next + 1;
        // Each timed iteration pays for both decoding the text and merging it.
        auto r = m.DecodeReply({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()});
        benchmark::DoNotOptimize(m.MergeDevice(*r));
    }
    // Counts one item per iteration, because each iteration handles exactly one answer.
    state.SetItemsProcessed(state.iterations());
    // Reports the manager's Count after the timed loop.
    state.counters["list"] = static_cast<double>(m.Count());
}
BENCHMARK(BM_DecodeMergeInto10k);

} // namespace

BENCHMARK_MAIN();
