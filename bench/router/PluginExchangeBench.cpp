// A port-mapping exchange as the dialog makes it (read the router's table, write the camera's mapping,
// then take it away again so every round starts alike) with the UPnP IGD plug-in against the lab
// router's miniupnpd: once inside this process as the program used to, once through the plug-in host.
// Rounds alternate between the two so both see the same router; prints the medians and their ratio.
//
//   tools/lab/qm-lab run --router -- build-rel/bench/bench_plugin_exchange [ROUNDS]
// (bench/router/plugin_exchange.sh does this). Also times one bare call of a plug-in that does nothing,
// which shows the host's own cost.

#include "router/PluginHost.h"
#include "router/PortMapping.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qm::router;
using Clock = std::chrono::steady_clock;

using TCall = std::function<int(const char* exportName, std::string& document)>;

// One exchange; false when any step failed.
bool Exchange(const TCall& call) {
    TPortMapping mapping;
    mapping.AddWantedMapping("192.168.77.10", "8080", "TCP");
    std::string doc;
    if (call(QM_PLUGIN_EXPORT_GET, doc) != qmPluginOk || !mapping.ParseRouterReply(doc)) return false;
    if (mapping.CheckConflicts()) mapping.MarkConflictsForDeletion();
    mapping.AppendWantedToRouter();
    const std::string request = mapping.BuildRequestXml();
    doc = request;
    if (call(QM_PLUGIN_EXPORT_SET, doc) != qmPluginOk || !VerifySetResult(request, doc)) return false;
    // Taken away again, as a user giving the port back would.
    if (!mapping.ParseRouterReply(doc)) return false;
    for (TMappingRow& row : mapping.dsRouter)
        if (row.ip == "192.168.77.10") row.isUpdate = cmDelete;
    doc = mapping.BuildRequestXml();
    return call(QM_PLUGIN_EXPORT_SET, doc) == qmPluginOk;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <typename F> double Millis(F f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const char* router = std::getenv("QM_LAB_ROUTER");
    if (!router) {
        std::fprintf(stderr, "needs the lab's router: tools/lab/qm-lab run --router -- %s\n", argv[0]);
        return 77;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const TPluginCallArgs args{router, "admin", ""};
    TPluginHostOptions host;
    host.hostPath = QM_PLUGIN_HOST;

    const TCall inProcess = [&](const char* name, std::string& doc) {
        return CallPluginInProcess(QM_UPNP_IGD_PATH, name, args, doc);
    };
    const TCall throughHost = [&](const char* name, std::string& doc) {
        return CallRouterPlugin(QM_UPNP_IGD_PATH, name, args, doc, host).code;
    };

    std::vector<double> here, hosted;
    bool ok = true;
    for (int i = 0; i < rounds && ok; ++i) {
        here.push_back(Millis([&] { ok = Exchange(inProcess) && ok; }));
        hosted.push_back(Millis([&] { ok = Exchange(throughHost) && ok; }));
    }
    if (!ok) {
        std::fprintf(stderr, "an exchange with the router failed\n");
        return 1;
    }

    // The host's own cost: one call of a plug-in that answers at once.
    std::vector<double> bareHere, bareHosted;
    const TPluginCallArgs echo{"echo", "admin", ""};
    for (int i = 0; i < 50; ++i) {
        std::string doc = "<x/>";
        bareHere.push_back(
            Millis([&] { CallPluginInProcess(QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, echo, doc); }));
        bareHosted.push_back(
            Millis([&] { CallRouterPlugin(QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, echo, doc, host); }));
    }

    const double a = Median(here), b = Median(hosted);
    std::printf("port-mapping exchange (read, write, remove), %d rounds each, median:\n", rounds);
    std::printf("  in-process        %9.2f ms\n", a);
    std::printf("  through the host  %9.2f ms\n", b);
    std::printf("  ratio             %9.3f  (goal <= 1.2)\n", b / a);
    std::printf("one call of a plug-in that does nothing, 50 each, median:\n");
    std::printf("  in-process        %9.3f ms\n", Median(bareHere));
    std::printf("  through the host  %9.3f ms\n", Median(bareHosted));
    return b / a <= 1.2 ? 0 : 3;
}
