// What a search pass costs the window's thread when the PC has many adapters: one pass of the real
// discovery manager (adapters read again, every search broadcast through each adapter, the CGI search
// socket and thread) with 1 and with 20 adapters, and reading the adapters as the advanced window does
// every few seconds. The goal: a pass over 20 adapters under 5 ms.
//
// Runs in a network namespace of its own (veth pairs whose both ends stay inside), so its broadcasts
// never leave the machine; it refuses to run where no such namespace can be made.

#include "discovery/DiscoveryManager.h"
#include "netenv/Net2.h"
#include "netenv/NetSources.h"
#include "support/PrivateNetwork.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Adapters ad0.. with addresses 10.(i+1).0.2/24, each the end of a veth pair whose peer has none.
int g_made = 0;
bool MakeAdapters(int count) {
    for (; g_made < count; ++g_made)
        if (!qmtest::AddLink("ad" + std::to_string(g_made), "10." + std::to_string(g_made + 1) + ".0.2/24"))
            return false;
    for (int i = 0; i < 200 && qm::netenv::ReadBroadcastLinks().size() < static_cast<std::size_t>(count); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return qm::netenv::ReadBroadcastLinks().size() == static_cast<std::size_t>(count);
}

void BM_SearchPass(benchmark::State& state) {
    const int adapters = static_cast<int>(state.range(0));
    if (!MakeAdapters(adapters)) {
        state.SkipWithError("the adapters could not be made");
        return;
    }
    qm::TDiscoveryConfig config; // broadcasts, inside this namespace only
    config.vendorLibrary = "-";
    qm::THandOver handOver([] {});
    qm::TDiscoveryManager manager(handOver, config);
    manager.StartDiscovery();
    int tick = 0;
    for (auto _ : state) {
        manager.SearchPass(tick++, false);
        state.PauseTiming();
        // As in the program, a second apart in spirit: the CGI search of the pass before has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        state.ResumeTiming();
    }
    state.counters["adapters"] = static_cast<double>(manager.Links().size());
    manager.StopDiscovery();
}
BENCHMARK(BM_SearchPass)->Arg(1)->Arg(20)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAdapters(benchmark::State& state) {
    if (!MakeAdapters(20)) {
        state.SkipWithError("the adapters could not be made");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(qm::netenv::ReadBroadcastLinks());
}
BENCHMARK(BM_ReadAdapters)->Unit(benchmark::kMicrosecond);

void BM_GetNetCards(benchmark::State& state) {
    if (!MakeAdapters(20)) {
        state.SkipWithError("the adapters could not be made");
        return;
    }
    for (auto _ : state) {
        std::vector<qm::TNET_CARD> cards;
        qm::GetNetCards(cards);
        benchmark::DoNotOptimize(cards);
    }
}
BENCHMARK(BM_GetNetCards)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (!qmtest::EnterPrivateNetwork() || !qmtest::Ip("link set lo up")) {
        std::fprintf(stderr, "no network namespace of our own can be made here; nothing measured\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
