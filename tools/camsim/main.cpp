// qm-camsim: simulated cameras that answer the discovery searches of the program and serve their
// control interfaces (HTTP, CTP sessions) on their HTTP ports.
//
//   qm-camsim [--listen ADDR] [--control PATH] [--first-ip ADDR] [--verbose]
//             [--ctp-port P] [--moi-port P] [--binary-port P] [--cgi-port P] [--vendor-port P]
//             [--serve FAMILY,...|all] [--restart-pause MS] [--move-addresses DEV] [--tcp off|ports|own]
//             [--ctp N] [--moi N] [--binary N] [--cgi N] [--vendor N] [--mix N] [--camera SPEC]...
//   qm-camsim --ctl PATH COMMAND...
//
// The first form runs until SIGINT/SIGTERM or the control command "quit". The second sends one
// control command to a running simulator and prints the answer (exit 0 for "OK ...", 1 for
// "ERR ...", 2 when nothing answered).
//
// Cameras are made in the order of the options: --ctp N etc. derive N cameras of one family, --mix N
// deals N derived cameras out over every family in turn, --camera adds one from a spec. A family is
// served (its port bound) when it has a camera, a count or port option, or is named by --serve;
// with none of these every family is. --move-addresses: the simulator runs in a lab camera namespace where
// each camera has its own address on DEV, and a camera that takes new settings moves there.
// --tcp: where the cameras' TCP servers listen: "own" on each camera's own address and HTTP port
// (the default with --move-addresses), "ports" on the --listen address with a free port per camera
// (the default otherwise; the control command "ports" lists them as http/<MAC>), "off" nowhere.

#include "camsim/Simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using qm::camsim::Family;
using qm::camsim::Simulator;
using qm::camsim::SimulatorOptions;

constexpr const char* kUsage =
    "usage: qm-camsim [--listen ADDR] [--control PATH] [--first-ip ADDR] [--verbose]\n"
    "                 [--ctp-port P] [--moi-port P] [--binary-port P] [--cgi-port P] [--vendor-port P]\n"
    "                 [--serve FAMILY,...|all] [--restart-pause MS] [--move-addresses DEV] [--tcp "
    "off|ports|own]\n"
    "                 [--ctp N] [--moi N] [--binary N] [--cgi N] [--vendor N] [--mix N] [--camera SPEC]...\n"
    "       qm-camsim --ctl PATH COMMAND...\n"
    "SPEC: family=ctp|moi|binary|cgi|vendor, then key=value pairs joined by \",\"; the keys of each "
    "family:\n";

int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "qm-camsim: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    for (Family family : qm::camsim::kAllFamilies) {
        std::string keys;
        for (std::string_view key : qm::camsim::CameraKeys(family)) {
            if (!keys.empty()) keys += ',';
            keys += key;
        }
        std::fprintf(stderr, "  %-7s %s\n", std::string(qm::camsim::FamilyName(family)).c_str(),
                     keys.c_str());
    }
    std::fputs("  (http=none sends no port line; order=default|creds-first|KEY/KEY/..; dhcp, answer=on|off;\n"
               "   aps=SSID:signal:security[:mode];...; ctpmode=normal|split|slow|badlen|silent;\n"
               "   uploadrate=BYTES a second the camera reads from a connection, 0 for no limit)\n",
               stderr);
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
    std::optional<qm::camsim::TcpPorts> tcp;
    // One camera option: count derived cameras of family (or dealt out over every family with mix),
    // or one camera from spec.
    struct CameraArg {
        enum { Derived, Mix, Spec } kind;
        Family family;
        int count;
        std::string spec;
    };
    std::vector<CameraArg> cameraArgs;
    // Each family's port option: the family it serves and the port it sets.
    const std::map<std::string, std::pair<Family, std::uint16_t*>> portOptions = {
        {"--ctp-port", {Family::Ctp, &options.ctpPort}},
        {"--moi-port", {Family::MoI, &options.moiPort}},
        {"--binary-port", {Family::Binary, &options.binaryPort}},
        {"--cgi-port", {Family::Cgi, &options.cgiPort}},
        {"--vendor-port", {Family::Vendor, &options.vendorPort}},
    };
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
        } else if (const auto port = portOptions.find(arg); port != portOptions.end()) {
            long number = 0;
            if (!value(v) || !ParseNumber(v, 65535, number)) return Usage(arg + " needs a port number");
            *port->second.second = static_cast<std::uint16_t>(number);
            options.families.push_back(port->second.first);
        } else if (arg == "--serve") {
            if (!value(v)) return Usage("--serve needs a list of families");
            for (std::size_t begin = 0; begin <= v.size();) {
                const std::size_t end = std::min(v.find(',', begin), v.size());
                const std::string name = v.substr(begin, end - begin);
                if (name == "all") {
                    options.families.insert(options.families.end(), std::begin(qm::camsim::kAllFamilies),
                                            std::end(qm::camsim::kAllFamilies));
                } else if (auto family = qm::camsim::FamilyFromName(name)) {
                    options.families.push_back(*family);
                } else {
                    return Usage("--serve: unknown family \"" + name + "\"");
                }
                begin = end + 1;
            }
        } else if (arg == "--restart-pause") {
            long ms = 0;
            if (!value(v) || !ParseNumber(v, 3600000, ms)) return Usage("--restart-pause needs milliseconds");
            options.restartPauseMs = static_cast<int>(ms);
        } else if (arg == "--tcp") {
            if (!value(v)) return Usage("--tcp needs off, ports or own");
            if (v == "off")
                tcp = qm::camsim::TcpPorts::Off;
            else if (v == "ports")
                tcp = qm::camsim::TcpPorts::PerCamera;
            else if (v == "own")
                tcp = qm::camsim::TcpPorts::OwnAddress;
            else
                return Usage("--tcp needs off, ports or own");
        } else if (arg == "--move-addresses") {
            if (!value(options.addressDevice) || options.addressDevice.empty())
                return Usage("--move-addresses needs an interface name");
        } else if (arg == "--mix") {
            long n = 0;
            if (!value(v) || !ParseNumber(v, 1000, n)) return Usage("--mix needs a count (0..1000)");
            cameraArgs.push_back({CameraArg::Mix, Family::Ctp, static_cast<int>(n), {}});
        } else if (arg == "--camera") {
            if (!value(v)) return Usage("--camera needs a spec");
            cameraArgs.push_back({CameraArg::Spec, Family::Ctp, 1, v});
        } else if (arg.starts_with("--") && qm::camsim::FamilyFromName(arg.substr(2))) {
            long n = 0;
            if (!value(v) || !ParseNumber(v, 1000, n)) return Usage(arg + " needs a count (0..1000)");
            const Family family = *qm::camsim::FamilyFromName(arg.substr(2));
            cameraArgs.push_back({CameraArg::Derived, family, static_cast<int>(n), {}});
            options.families.push_back(family); // served even with no camera yet
        } else if (arg == "-h" || arg == "--help") {
            return Usage("");
        } else {
            return Usage("unknown argument \"" + arg + "\"");
        }
    }

    options.tcp = tcp.value_or(options.addressDevice.empty() ? qm::camsim::TcpPorts::PerCamera
                                                             : qm::camsim::TcpPorts::OwnAddress);
    // Every camera's TCP server is a socket of its own: take as many descriptors as allowed.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    Simulator sim(options);
    for (const CameraArg& cameraArg : cameraArgs) {
        for (int n = 0; n < cameraArg.count; ++n) {
            constexpr std::size_t kFamilies = std::size(qm::camsim::kAllFamilies);
            std::string error;
            std::optional<qm::camsim::Camera> camera;
            switch (cameraArg.kind) {
            case CameraArg::Derived:
                camera = sim.NextCamera(cameraArg.family);
                break;
            case CameraArg::Mix:
                camera = sim.NextCamera(qm::camsim::kAllFamilies[static_cast<std::size_t>(n) % kFamilies]);
                break;
            case CameraArg::Spec:
                camera = sim.MakeCamera(cameraArg.spec, &error);
                break;
            }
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

    // The search ports; the cameras' own ports are in the "ports" answer.
    std::string ports;
    const std::string answer = sim.Execute("ports");
    for (std::string_view rest = answer; !rest.empty();) {
        const std::size_t blank = rest.find(' ');
        const std::string_view entry = rest.substr(0, blank);
        if (entry.find("-search=") != std::string_view::npos) ports += " " + std::string(entry);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    const char* tcpText = options.tcp == qm::camsim::TcpPorts::Off         ? "off"
                          : options.tcp == qm::camsim::TcpPorts::PerCamera ? "a port per camera"
                                                                           : "own addresses";
    std::fprintf(stderr, "qm-camsim: ready, %zu camera(s), listening on %s,%s, TCP servers: %s%s%s\n",
                 sim.cameras().Size(), options.listenAddress.c_str(), ports.c_str(), tcpText,
                 options.controlPath.empty() ? "" : ", control ", options.controlPath.c_str());

    sim.WaitForQuit();
    sim.Stop();
    pthread_kill(signalWaiter.native_handle(), SIGUSR1);
    signalWaiter.join();
    return 0;
}
