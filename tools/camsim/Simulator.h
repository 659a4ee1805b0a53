#pragma once
// The camera simulator: any number of cameras of any family, one module per family, all served by
// one poll thread. It only answers what it receives and sends nothing of its own accord. With its
// TCP servers on (SimulatorOptions::tcp) every camera also serves its control interface on its
// HTTP port: HTTP for the CGI, MO_I and binary families (HttpCameras.h), a CTP control session
// for the CTP family (CtpFamily.h).
//
// Control protocol (the unix socket of SimulatorOptions::controlPath, and Execute() in process):
// one command per line, one answer line per command, "OK ..." or "ERR ...":
//   ping                     OK pong
//   list                     OK <n> <family>/<MAC>/<ip>/<on|off|restarting> ...   (in the order added)
//   show MAC                 OK <spec>       (every field of the camera, see CameraSpecText)
//   stop MAC | start MAC     OK stopped MAC | OK started MAC   (a stopped camera stays silent)
//   stop-all | start-all     OK stopped <n> | OK started <n>
//   restart MAC [MS]         OK restarting MAC <ms>   (silent for MS or its restart pause, values kept)
//   set MAC key=value,...    OK set MAC      (keys of a camera spec, see ParseCameraSpec)
//   add SPEC                 OK added MAC    (a camera spec; fields not given are derived)
//   remove MAC               OK removed MAC
//   ports                    OK <role>=<port> ...   (one search port per family served, then with the
//                            TCP servers on "http/<MAC>=<port>" per camera that listens)
//   stats                    OK <family>.searches=<n> <family>.replies=<n> ... <family>.ignored=<n> ...
//                            with the TCP servers on, each family's counters go on with
//                            <family>.http=<n> <family>.denied=<n> <family>.uploads=<n> (HTTP
//                            families) or ctp.commands=<n> ctp.denied=<n> ctp.settings=<n>
//                            ctp.refused=<n> (session commands, refused logins, "CMD setip" taken
//                            and refused) ctp.upgrades=<n> ctp.upgradefails=<n> (socket upgrades
//                            completed and failed, CtpUpgrade.h)
//   quit                     OK bye          (then WaitForQuit() returns)
// MACs are accepted with ":" or "-" or without separators, in either case.
//
// A camera that takes new network settings restarts: it is silent for its restart pause, then
// answers with the new values. With SimulatorOptions::addressDevice (a lab camera namespace in
// which every camera has an address of its own) its address really moves: the old one is removed
// from the interface at once, the new one added when the pause ends.

#include "camsim/AddressMover.h"
#include "camsim/BinaryFamily.h"
#include "camsim/Camera.h"
#include "camsim/CameraServers.h"
#include "camsim/CgiFamily.h"
#include "camsim/CtpFamily.h"
#include "camsim/Family.h"
#include "camsim/MoiFamily.h"
#include "camsim/VendorFamily.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm::camsim {

struct SimulatorOptions {
    std::string listenAddress = "0.0.0.0"; // where every family's UDP port is bound
    // Each family's search port; 0: any free port, see Simulator::Port("ctp-search"), "moi-search",
    // "binary-search", "cgi-search", "vendor-search".
    std::uint16_t ctpPort = kCtpSearchPort;
    std::uint16_t moiPort = kMoiPort;
    std::uint16_t binaryPort = kBinaryPort;
    std::uint16_t cgiPort = kCgiPort;
    std::uint16_t vendorPort = kVendorPort;
    // The families served (a module and its port each): these and those of the cameras in the table
    // when Start() runs; every family when both are empty. Cameras of other families cannot be added.
    std::vector<Family> families;
    std::string controlPath;                // unix socket for line commands; empty: none
    std::string firstIp = "192.168.77.101"; // address of the first derived camera, the next ones follow
    int restartPauseMs = 2000;              // silence after new settings, for cameras without their own
    // The interface that holds the cameras' own addresses in a lab camera namespace ("lan0"); empty:
    // addresses never move, new settings only change what the cameras report.
    std::string addressDevice;
    // The cameras' TCP servers (HTTP, CTP sessions) and where they listen (CameraServers.h); off:
    // the cameras answer their UDP datagrams only, and CTP cameras take no "CMD setip".
    TcpPorts tcp = TcpPorts::Off;
    bool verbose = false; // one stderr line per datagram received and per setting taken
};

class Simulator {
  public:
    explicit Simulator(SimulatorOptions options);
    ~Simulator(); // Stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    CameraTable& cameras() { return cameras_; }

    // The next derived camera of a family (DeriveCamera), numbered per family, addresses counted
    // over all families from firstIp. Thread-safe.
    Camera NextCamera(Family family);
    // A camera from a spec text ("family=ctp,mac=...", see ParseCameraSpec) over the next derived
    // camera of its family (default ctp). Thread-safe.
    std::optional<Camera> MakeCamera(std::string_view spec, std::string* error);

    // Binds every family's ports and the control socket, then starts the poll thread. Datagrams
    // sent after Start() returned true are answered. False with *error when a bind failed (nothing
    // stays open then).
    bool Start(std::string* error);
    // Stops the poll thread, closes the sockets and removes the control socket file. Idempotent.
    void Stop();

    // The bound port of a role ("ctp-search", "http/<MAC>" with the MAC in any form); 0 outside
    // Start() .. Stop() or for an unknown role. A camera added or changed just before is counted.
    std::uint16_t Port(std::string_view role);

    // Runs one control command line and returns its answer line (without newline). Thread-safe
    // once Start() returned.
    std::string Execute(std::string_view line);

    // Whether cameras of this family are answered; true for every family before the first Start().
    bool Serves(Family family) const;

    // Returns once "quit" was received or RequestQuit() ran; false when timeout passed first.
    bool WaitForQuit(std::chrono::milliseconds timeout);
    void WaitForQuit();
    void RequestQuit();

  private:
    struct Listener {
        int fd = -1;
        std::string role;
        std::uint16_t port = 0;
        FamilyModule* module = nullptr;
    };
    struct ControlClient {
        int fd = -1;
        std::string in;
        std::string out;
    };
    class Context;
    struct Timer {
        SteadyTime due;
        std::function<void()> action;
    };

    void Loop();
    // Wakes the poll thread (it then matches the TCP servers to the table). Any thread.
    void Wake();
    // Matches the TCP servers to the camera table when it changed since. Poll thread (or before it
    // runs) only.
    void SyncServers();
    // Makes sure the TCP servers match the table as it is now: at once on the poll thread, else
    // by waking it and waiting (at most 2 s).
    void EnsureSynced();
    // Runs the timers that are due; returns the poll time-out until the next one (-1: none).
    int RunTimers();
    void After(std::chrono::milliseconds delay, std::function<void()> action);
    bool TakeSettings(std::string_view mac, const std::function<void(Camera&)>& change);
    // A camera moved from oldIp to newIp (mask: its new netmask) and restarts for pause.
    void MoveAddress(const std::string& mac, const std::string& oldIp, const std::string& newIp,
                     const std::string& mask, std::chrono::milliseconds pause);
    void ServeDatagram(Listener& listener);
    void AcceptControl();
    // False when the client is finished and must be closed.
    bool ServeControl(ControlClient& client);
    bool FlushControl(ControlClient& client);
    void CloseAll();
    void Log(const std::string& line) const;

    SimulatorOptions options_;
    CameraTable cameras_;
    std::vector<std::unique_ptr<FamilyModule>> modules_; // made by the first Start()
    std::optional<AddressMover> mover_;                  // poll thread only
    std::vector<Timer> timers_;                          // poll thread only
    std::vector<Listener> listeners_;
    std::vector<ControlClient> clients_;
    int controlFd_ = -1;
    std::mutex wakeMutex_; // guards wakeFd_: cameras changed on any thread wake the poll thread
    int wakeFd_ = -1;
    std::atomic<bool> stopRequested_{false};
    bool stopping_ = false;                  // poll thread only, after the wake event
    std::unique_ptr<Context> tcpContext_;    // what the modules get for TCP requests
    std::unique_ptr<CameraServers> servers_; // poll thread only, Start() to Stop()
    std::thread thread_;

    mutable std::mutex mutex_; // guards the fields below
    std::map<Family, int> derivedPerFamily_;
    std::vector<std::pair<std::string, std::uint16_t>> ports_;       // role, bound port; Start() to Stop()
    std::vector<std::pair<std::string, std::uint16_t>> serverPorts_; // "http/<MAC>", port
    bool running_ = false;                                           // the poll thread runs
    std::optional<std::uint64_t> syncedGeneration_;                  // the table generation the servers match
    std::condition_variable synced_;
    int derivedTotal_ = 0;
    bool quit_ = false;
    std::condition_variable quitChanged_;
};

// Sends one command line to a simulator's control socket and returns its answer line; none (with
// *error) when the socket does not answer within timeout.
std::optional<std::string> ControlRequest(const std::string& path, std::string_view command,
                                          std::chrono::milliseconds timeout, std::string* error = nullptr);

} // namespace qm::camsim
