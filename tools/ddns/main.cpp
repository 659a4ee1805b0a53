// qm-ddns: a stand-in for the maker's DDNS web service, for the lab and for trying the wizard's
// DDNS and port-forward checks.
//
//   qm-ddns --accounts FILE [--listen ADDR] [--port P] [--fetch-timeout MS] [--verbose]
//
// Answers "/func/getremote.asp", "/api/checkauth.asp" and "/api/checkurl.asp" from the account file
// (one account a line: "id password online|offline public-address"; see ddns/DdnsSim.h). The file is
// read again for every request; SIGHUP reads it at once and reports its bad lines on stderr.
// --listen defaults to 127.0.0.1 and --port to 808; --port 0 takes any free port. When listening it
// prints "qm-ddns: ready on ADDR:PORT" on stdout. Runs until SIGINT or SIGTERM; exit 0 then, 1 when
// it cannot start, 2 for a bad command line.

#include "ddns/DdnsServer.h"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: qm-ddns --accounts FILE [--listen ADDR] [--port P] [--fetch-timeout MS] [--verbose]\n"
    "  FILE: one account a line, \"id password online|offline public-address\"\n"
    "  ADDR: dotted IPv4 to listen on (default 127.0.0.1); P: port (default 808, 0 = any free port)\n"
    "  MS: limit of the reachability fetch of http://ADDRESS/oem.txt (default 2000)\n";

int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "qm-ddns: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// A decimal number min..max, nothing else.
bool ParseNumber(const std::string& text, long min, long max, long& out) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < min || value > max) return false;
    out = value;
    return true;
}

void ReportProblems(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems)
        std::fprintf(stderr, "qm-ddns: account file, %s\n", problem.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    qm::ddnssim::ServerOptions options;
    bool verbose = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        long number = 0;
        if (arg == "--accounts") {
            if (!value(options.accountsPath) || options.accountsPath.empty())
                return Usage("--accounts needs a file");
        } else if (arg == "--listen") {
            if (!value(options.listenAddress)) return Usage("--listen needs an address");
        } else if (arg == "--port") {
            if (!value(v) || !ParseNumber(v, 0, 65535, number))
                return Usage("--port needs a port number (0..65535)");
            options.port = static_cast<std::uint16_t>(number);
        } else if (arg == "--fetch-timeout") {
            if (!value(v) || !ParseNumber(v, 1, 60000, number))
                return Usage("--fetch-timeout needs milliseconds (1..60000)");
            options.fetchTimeoutMs = static_cast<int>(number);
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "-h" || arg == "--help") {
            return Usage("");
        } else {
            return Usage("unknown argument \"" + arg + "\"");
        }
    }
    if (options.accountsPath.empty()) return Usage("--accounts is required");
    if (verbose)
        options.log = [](const std::string& line) { std::fprintf(stderr, "qm-ddns: %s\n", line.c_str()); };

    // Signals are taken by this thread with sigwait; the server's threads inherit the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    qm::ddnssim::DdnsServer server(options);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "qm-ddns: %s\n", error.c_str());
        return 1;
    }
    ReportProblems(server.AccountProblems());
    std::printf("qm-ddns: ready on %s:%u\n", server.ListenAddress().c_str(),
                static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0) continue;
        if (received != SIGHUP) break;
        if (server.ReloadAccounts(&error))
            ReportProblems(server.AccountProblems());
        else
            std::fprintf(stderr, "qm-ddns: %s\n", error.c_str());
    }
    server.Stop();
    return 0;
}
