// qm-camsim: simulated cameras that answer the discovery searches of the program.
//
//   qm-camsim [--listen ADDR] [--ctp-port P] [--control PATH] [--first-ip ADDR] [--verbose]
//             [--ctp N] [--camera SPEC]...
//   qm-camsim --ctl PATH COMMAND...
//
// The first form runs until SIGINT/SIGTERM or the control command "quit". The second sends one
// control command to a running simulator and prints the answer (exit 0 for "OK ...", 1 for
// "ERR ...", 2 when nothing answered).

#include "camsim/Simulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using qm::camsim::Simulator;
using qm::camsim::SimulatorOptions;

constexpr const char* kUsage =
    "usage: qm-camsim [--listen ADDR] [--ctp-port P] [--control PATH] [--first-ip ADDR] [--verbose]\n"
    "                 [--ctp N] [--camera SPEC]...\n"
    "       qm-camsim --ctl PATH COMMAND...\n"
    "SPEC: family=ctp,mac=..,sn=..,name=..,ip=..,mask=..,gw=..,dns1=..,dns2=..,http=..|none,\n"
    "      version=..,ddns=..,ddnsuser=..,ddnspswd=..,order=default|creds-first|KEY/KEY/..,answer=on|off\n";

int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "qm-camsim: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// A decimal number 0..max, nothing else.
bool ParseNumber(const std::string& text, long max, long& out) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < 0 || value > max) return false;
    out = value;
    return true;
}

int RunClient(const std::string& path, const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words)
        command += (command.empty() ? "" : " ") + word;
    std::string error;
    auto answer = qm::camsim::ControlRequest(path, command, std::chrono::seconds(5), &error);
    if (!answer) {
        std::fprintf(stderr, "qm-camsim: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s\n", answer->c_str());
    return answer->starts_with("OK") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--ctl") {
        if (args.size() < 3) return Usage("--ctl needs a socket path and a command");
        return RunClient(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }

    SimulatorOptions options;
    struct CameraArg {
        bool derived;
        int count;
        std::string spec;
    };
    std::vector<CameraArg> cameraArgs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--listen") {
            if (!value(options.listenAddress)) return Usage("--listen needs an address");
        } else if (arg == "--control") {
            if (!value(options.controlPath)) return Usage("--control needs a path");
        } else if (arg == "--first-ip") {
            if (!value(options.firstIp)) return Usage("--first-ip needs an address");
        } else if (arg == "--ctp-port") {
            long port = 0;
            if (!value(v) || !ParseNumber(v, 65535, port)) return Usage("--ctp-port needs a port number");
            options.ctpPort = static_cast<std::uint16_t>(port);
        } else if (arg == "--ctp") {
            long n = 0;
            if (!value(v) || !ParseNumber(v, 1000, n)) return Usage("--ctp needs a count (0..1000)");
            cameraArgs.push_back({true, static_cast<int>(n), {}});
        } else if (arg == "--camera") {
            if (!value(v)) return Usage("--camera needs a spec");
            cameraArgs.push_back({false, 1, v});
        } else if (arg == "-h" || arg == "--help") {
            return Usage("");
        } else {
            return Usage("unknown argument \"" + arg + "\"");
        }
    }

    Simulator sim(options);
    for (const CameraArg& cameraArg : cameraArgs) {
        for (int n = 0; n < cameraArg.count; ++n) {
            std::string error;
            auto camera = cameraArg.derived ? std::optional(sim.NextCamera(qm::camsim::Family::Ctp))
                                            : sim.MakeCamera(cameraArg.spec, &error);
            if (!camera) return Usage("--camera \"" + cameraArg.spec + "\": " + error);
            const std::string mac = camera->mac;
            if (!sim.cameras().Add(std::move(*camera))) return Usage("two cameras with MAC " + mac);
        }
    }

    // Signals are taken by one thread with sigwait; every other thread (the poll thread included)
    // inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "qm-camsim: %s\n", error.c_str());
        return 1;
    }
    std::thread signalWaiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        sim.RequestQuit();
    });

    const std::string ports = sim.Execute("ports");
    std::fprintf(stderr, "qm-camsim: ready, %zu camera(s), listening on %s,%s%s%s\n", sim.cameras().Size(),
                 options.listenAddress.c_str(), ports.substr(2).c_str(),
                 options.controlPath.empty() ? "" : " control ", options.controlPath.c_str());

    sim.WaitForQuit();
    sim.Stop();
    pthread_kill(signalWaiter.native_handle(), SIGUSR1);
    signalWaiter.join();
    return 0;
}
