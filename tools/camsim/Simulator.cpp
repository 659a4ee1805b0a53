// The simulator's sockets, event loop and control commands in one file, longer than most: every
// family's listener shares the loop and its bookkeeping; each family's wire answers live in its own file.
#include "camsim/Simulator.h"

#include "protocols/PacketInfo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qm::camsim {

namespace {

// An unfinished control line longer than this ends that client's connection.
constexpr std::size_t kMaxControlLine = 4096;
// Large enough for any UDP payload, so recvfrom never cuts a datagram.
constexpr std::size_t kMaxDatagram = 65536;

// Reads errno when called, so it must come right after the failing call, before anything that may
// change errno.
std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A path as long as sun_path is refused so that the zeroed last byte still ends the string.
bool FillUnixAddress(const std::string& path, sockaddr_un& addr, std::string* error) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        if (error) *error = "control socket path empty or too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// First word and the rest (leading blanks of the rest removed).
std::pair<std::string_view, std::string_view> SplitCommand(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {line, {}};
    std::string_view rest = line.substr(blank + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return {line.substr(0, blank), rest};
}

std::string AddressText(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

} // namespace

// Answers go out of the socket the datagram arrived on. When the camera's address is one of this
// host's, it becomes the sender address (IP_PKTINFO), as a real camera would answer from its own
// address; otherwise the kernel picks the address.
class Simulator::Context final : public ModuleContext {
  public:
    // fd is the socket answers leave from; the TCP servers' context gets -1.
    Context(Simulator& simulator, int fd) : simulator_(simulator), fd_(fd) {}

    CameraTable& cameras() override { return simulator_.cameras_; }

    bool Send(const sockaddr_in& to, std::string_view bytes, std::string_view source) override {
        in_addr src{};
        // A source that is not a dotted IPv4 address skips the pinned send.
        if (inet_pton(AF_INET, std::string(source).c_str(), &src) == 1) {
            if (net::SendWithPacketInfo(fd_, to, bytes.data(), bytes.size(), 0, src)) return true;
            // EINVAL: the camera's address is not one of this host's.
        }
        // True only when the whole datagram went out.
        return sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(bytes.size());
    }

    void Later(std::chrono::milliseconds delay, std::function<void(ModuleContext&)> action) override {
        // The timer may fire after this Context is gone (ServeDatagram builds it on the stack), so
        // the lambda keeps the simulator and fd by value and builds a new Context when it runs.
        Simulator& simulator = simulator_;
        const int fd = fd_;
        simulator_.After(delay, [&simulator, fd, action = std::move(action)] {
            Context later(simulator, fd);
            action(later);
        });
    }

    bool TakeSettings(std::string_view mac, const std::function<void(Camera&)>& change) override {
        return simulator_.TakeSettings(mac, change);
    }

  private:
    Simulator& simulator_;
    int fd_;
};

Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)) {}

Simulator::~Simulator() {
    Stop();
}

Camera Simulator::NextCamera(Family family) {
    std::lock_guard lock(mutex_);
    // The per-family index and the total address offset both grow, so with firstIp as base the
    // first CTP camera gets index 0 at offset 0 and a MoI camera made next gets index 0 at offset
    // 1.
    const int index = derivedPerFamily_[family]++;
    return DeriveCamera(family, index, OffsetAddress(options_.firstIp, derivedTotal_++));
}

std::optional<Camera> Simulator::MakeCamera(std::string_view spec, std::string* error) {
    // The family decides which camera the fields left out are derived from.
    Family family = Family::Ctp;
    // The loop runs while begin <= size, so an empty spec or one ending in a comma still visits an
    // empty last pair. The last "family=" pair wins and Ctp stays when none is given.
    for (std::size_t begin = 0; begin <= spec.size();) {
        std::size_t end = spec.find(',', begin);
        if (end == std::string_view::npos) end = spec.size();
        const std::string_view pair = spec.substr(begin, end - begin);
        if (pair.starts_with("family=")) {
            auto parsed = FamilyFromName(pair.substr(7));
            if (!parsed) {
                if (error) *error = "unknown family \"" + std::string(pair.substr(7)) + "\"";
                return std::nullopt;
            }
            family = *parsed;
        }
        begin = end + 1;
    }
    // ParseCameraSpec fills the given fields over the derived camera; NextCamera has used up an
    // index and address even when parsing then fails.
    return ParseCameraSpec(spec, NextCamera(family), error);
}

bool Simulator::Start(std::string* error) {
    // Calling Start again while the loop thread runs changes nothing.
    if (thread_.joinable()) return true;
    // Every failure closes what was opened so far, so a later Start begins again from nothing.
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        CloseAll();
        return false;
    };
    in_addr listenAddr{};
    if (inet_pton(AF_INET, options_.listenAddress.c_str(), &listenAddr) != 1)
        return fail("not an IPv4 address: " + options_.listenAddress);

    // Modules are built only on the first Start; they stay for later restarts so Serves keeps its
    // answer.
    if (modules_.empty()) {
        std::vector<Family> served = options_.families;
        for (const Camera& camera : cameras_.Snapshot())
            served.push_back(camera.family);
        // With no family named and no camera in the table, every family is served.
        if (served.empty()) served.assign(std::begin(kAllFamilies), std::end(kAllFamilies));
        const bool tcp = options_.tcp != TcpPorts::Off;
        // Walking kAllFamilies rather than served drops duplicates and keeps the modules in a
        // fixed order.
        for (Family family : kAllFamilies) {
            if (std::find(served.begin(), served.end(), family) == served.end()) continue;
            // One module per family.
            switch (family) {
            case Family::Ctp:
                modules_.push_back(std::make_unique<CtpModule>(options_.ctpPort, tcp));
                break;
            case Family::MoI:
                modules_.push_back(std::make_unique<MoiModule>(options_.moiPort, tcp));
                break;
            case Family::Binary:
                modules_.push_back(std::make_unique<BinaryModule>(options_.binaryPort, tcp));
                break;
            case Family::Cgi:
                modules_.push_back(std::make_unique<CgiModule>(options_.cgiPort, tcp));
                break;
            case Family::Vendor:
                modules_.push_back(std::make_unique<VendorModule>(options_.vendorPort));
                break;
            }
        }
    }
    if (!options_.addressDevice.empty() && !mover_) {
        std::string why;
        mover_ = AddressMover::Open(options_.addressDevice, &why);
        if (!mover_) return fail(why);
    }

    for (auto& module : modules_) {
        for (const UdpPortRequest& request : module->UdpPorts()) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) return fail(Errno("socket"));
            // The listener is recorded before bind so that a failing bind still has its fd closed
            // by CloseAll.
            listeners_.push_back({fd, request.role, 0, module.get()});
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr = listenAddr;
            addr.sin_port = htons(request.port);
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                return fail(
                    Errno(("bind " + options_.listenAddress + ":" + std::to_string(request.port)).c_str()));
            socklen_t len = sizeof addr;
            // A requested port 0 lets the kernel choose; the port actually bound is what Port()
            // and "ports" report.
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
            listeners_.back().port = ntohs(addr.sin_port);
            std::lock_guard lock(mutex_);
            ports_.emplace_back(request.role, listeners_.back().port);
        }
    }

    if (!options_.controlPath.empty()) {
        sockaddr_un addr{};
        if (!FillUnixAddress(options_.controlPath, addr, error)) return fail(error ? *error : "");
        // A socket file nobody answers on is a leftover of an earlier run; a live one is not ours.
        if (ControlRequest(options_.controlPath, "ping", std::chrono::milliseconds(200)))
            return fail("control socket already in use: " + options_.controlPath);
        // The file of a dead run would make bind fail, so it is removed once the ping above got no
        // answer.
        unlink(options_.controlPath.c_str());
        controlFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (controlFd_ < 0) return fail(Errno("socket"));
        if (bind(controlFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return fail(Errno(("bind " + options_.controlPath).c_str()));
        if (listen(controlFd_, 8) != 0) return fail(Errno("listen"));
    }

    // The loop polls this eventfd so other threads can break its poll; it is set under wakeMutex_
    // because Wake reads it from those threads.
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return fail(Errno("eventfd"));
    {
        std::lock_guard lock(wakeMutex_);
        wakeFd_ = wakeFd;
    }
    if (options_.tcp != TcpPorts::Off) {
        tcpContext_ = std::make_unique<Context>(*this, -1);
        std::vector<FamilyModule*> modules;
        for (const auto& module : modules_)
            modules.push_back(module.get());
        servers_ = std::make_unique<CameraServers>(
            cameras_, options_.tcp, options_.listenAddress, std::move(modules), *tcpContext_,
            [this](std::chrono::milliseconds delay, std::function<void()> action) {
                After(delay, std::move(action));
            },
            [this](const std::string& line) { Log(line); }, options_.verbose);
        // Opens the servers for the cameras already in the table, so their ports are known before
        // Start returns.
        SyncServers(); // the poll thread does not run yet
    }
    // Every table change wakes the loop, which then calls SyncServers.
    cameras_.SetChangeHook([this] { Wake(); });
    stopping_ = false;
    stopRequested_ = false;
    {
        std::lock_guard lock(mutex_);
        quit_ = false;
        running_ = true;
    }
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void Simulator::Stop() {
    if (thread_.joinable()) {
        // The flag is set before the wake, so the loop sees it once it reads the eventfd.
        stopRequested_ = true;
        Wake();
        thread_.join();
    }
    // Also runs when the thread never started, closing what a failed Start left open.
    CloseAll();
}

void Simulator::Wake() {
    std::lock_guard lock(wakeMutex_);
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    // Each write adds 1 to the eventfd counter, so several wakes before the loop reads them cost
    // one round.
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void Simulator::SyncServers() {
    if (!servers_) return;
    // Sync only when the table's generation has moved since the last sync; Sync itself runs
    // without mutex_.
    const std::uint64_t generation = cameras_.Generation();
    {
        std::lock_guard lock(mutex_);
        if (syncedGeneration_ == generation) return;
    }
    servers_->Sync();
    {
        std::lock_guard lock(mutex_);
        serverPorts_ = servers_->Ports();
        syncedGeneration_ = generation;
    }
    // Releases EnsureSynced callers waiting for this generation.
    synced_.notify_all();
}

void Simulator::EnsureSynced() {
    // On the loop thread waiting would block the only thread that syncs, so it syncs directly.
    if (std::this_thread::get_id() == thread_.get_id()) return SyncServers();
    const std::uint64_t generation = cameras_.Generation();
    Wake();
    std::unique_lock lock(mutex_);
    // Waits at most 2 s for a generation at least as new as the one read before the wake, or until
    // CloseAll clears running_; after a timeout it returns without saying so.
    synced_.wait_for(lock, std::chrono::seconds(2),
                     [&] { return !running_ || (syncedGeneration_ && *syncedGeneration_ >= generation); });
}

void Simulator::CloseAll() {
    // Removed first so a table change during shutdown does not call Wake.
    cameras_.SetChangeHook(nullptr);
    timers_.clear();
    // Timers go before the servers, whose pending actions they hold.
    servers_.reset(); // its pending actions were timers
    tcpContext_.reset();
    // Each client gets one last try to send what is queued before its socket closes.
    for (ControlClient& client : clients_) {
        FlushControl(client);
        close(client.fd);
    }
    clients_.clear();
    for (Listener& listener : listeners_)
        if (listener.fd >= 0) close(listener.fd);
    listeners_.clear();
    {
        std::lock_guard lock(mutex_);
        ports_.clear();
        serverPorts_.clear();
        syncedGeneration_.reset();
        // Together with the notify this ends any EnsureSynced wait.
        running_ = false;
    }
    synced_.notify_all();
    if (controlFd_ >= 0) {
        close(controlFd_);
        // The socket file is removed with the socket, so the next run finds no leftover.
        unlink(options_.controlPath.c_str());
        controlFd_ = -1;
    }
    std::lock_guard lock(wakeMutex_);
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
}

std::uint16_t Simulator::Port(std::string_view role) {
    std::string wanted(role);
    // An HTTP role names a camera, so its MAC is made canonical first: any accepted way of writing
    // the MAC finds the same entry; if it does not parse, the role is looked up as given. The
    // servers are synced first so a camera just added has its port.
    if (role.starts_with("http/")) {
        if (const auto mac = CanonicalMac(role.substr(5))) wanted = "http/" + *mac;
        if (servers_) EnsureSynced();
    }
    std::lock_guard lock(mutex_);
    for (const auto& list : {&ports_, &serverPorts_})
        for (const auto& [name, port] : *list)
            if (name == wanted) return port;
    // 0 when no listener has this role.
    return 0;
}

void Simulator::Loop() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        // Timers first: they may restart cameras or finish connections, which the servers and the
        // poll entries below then take into account.
        const int timeout = RunTimers();
        SyncServers();
        fds.clear();
        // Entries are rebuilt each round: slot 0 the eventfd, then one per listener, then the
        // control socket if open, then the clients, then whatever the servers add.
        fds.push_back({wakeFd_, POLLIN, 0});
        for (const Listener& listener : listeners_)
            fds.push_back({listener.fd, POLLIN, 0});
        if (controlFd_ >= 0) fds.push_back({controlFd_, POLLIN, 0});
        const std::size_t firstClient = fds.size();
        for (const ControlClient& client : clients_)
            fds.push_back({client.fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
        const std::size_t firstServer = fds.size();
        if (servers_) servers_->AddPollEntries(fds);

        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            Log(Errno("poll"));
            return;
        }
        if (fds[0].revents) {
            std::uint64_t count = 0;
            // The read resets the eventfd counter so the next poll waits again.
            [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
            if (stopRequested_) {
                stopping_ = true;
                return;
            }
        }
        for (std::size_t i = 0; i < listeners_.size(); ++i)
            if (fds[1 + i].revents & POLLIN) ServeDatagram(listeners_[i]);
        // Before the control clients: a command may change the servers (EnsureSynced).
        if (servers_) servers_->HandleEvents(fds.data() + firstServer, fds.size() - firstServer);
        // Clients first: accepting appends to clients_ and would shift the indices.
        for (std::size_t i = clients_.size(); i-- > 0;) {
            const short revents = fds[firstClient + i].revents;
            if (!revents) continue;
            bool keep = true;
            if (revents & (POLLIN | POLLHUP | POLLERR)) keep = ServeControl(clients_[i]);
            if (keep && (revents & POLLOUT)) keep = FlushControl(clients_[i]);
            if (!keep) {
                close(clients_[i].fd);
                clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // The control socket's entry follows the listeners, at 1 + listeners_.size().
        if (controlFd_ >= 0 && (fds[1 + listeners_.size()].revents & POLLIN)) AcceptControl();
    }
}

void Simulator::ServeDatagram(Listener& listener) {
    // Allocated once per thread; the datagram's view points into it and holds only during
    // OnDatagram.
    static thread_local std::string buffer(kMaxDatagram, '\0');
    // Answers leave from the socket the datagram came on.
    Context context(*this, listener.fd);
    // Drain what is queued, so one busy port cannot starve the others for more than a poll round.
    for (int n = 0; n < 64; ++n) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got = recvfrom(listener.fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        // The socket is non-blocking, so an empty queue (EAGAIN) ends the round.
        if (got < 0) return;
        const Datagram datagram{std::string_view(buffer.data(), static_cast<std::size_t>(got)), from,
                                listener.role};
        if (options_.verbose)
            Log(listener.role + ": " + std::to_string(got) + " bytes from " + AddressText(from));
        listener.module->OnDatagram(datagram, context);
    }
}

int Simulator::RunTimers() {
    for (;;) {
        // A linear search for the earliest timer; timers run in due order.
        auto next = std::min_element(timers_.begin(), timers_.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (next == timers_.end()) return -1;
        const auto left = next->due - std::chrono::steady_clock::now();
        if (left.count() > 0)
            return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        // Moved out and erased before it runs, because the action may add timers and invalidate
        // next.
        std::function<void()> action = std::move(next->action);
        timers_.erase(next);
        action(); // may add timers
    }
}

void Simulator::After(std::chrono::milliseconds delay, std::function<void()> action) {
    // timers_ takes no lock; only the loop thread runs them.
    timers_.push_back({std::chrono::steady_clock::now() + delay, std::move(action)});
}

bool Simulator::TakeSettings(std::string_view mac, const std::function<void(Camera&)>& change) {
    const SteadyTime now = std::chrono::steady_clock::now();
    std::string oldIp, newIp, mask, canonical;
    std::chrono::milliseconds pause{0};
    // False when no camera has this MAC. The old and new values are copied out under the table's
    // own update, for the log and the address move below.
    const bool found = cameras_.Update(mac, [&](Camera& camera) {
        oldIp = camera.ip;
        change(camera);
        newIp = camera.ip;
        mask = camera.netmask;
        canonical = camera.mac;
        // A camera's own restartMs wins when not negative; with -1 and a default of 3000 ms the
        // camera is down for 3000 ms.
        pause = std::chrono::milliseconds(camera.restartMs >= 0 ? camera.restartMs : options_.restartPauseMs);
        camera.restartUntil = now + pause;
    });
    if (!found) return false;
    if (options_.verbose)
        Log(canonical + " took new settings (address " + newIp + "), restarting for " +
            std::to_string(pause.count()) + " ms");
    // The host address only moves when a mover is open and the IP changed.
    if (mover_ && newIp != oldIp) MoveAddress(canonical, oldIp, newIp, mask, pause);
    return true;
}

void Simulator::MoveAddress(const std::string& mac, const std::string& oldIp, const std::string& newIp,
                            const std::string& mask, std::chrono::milliseconds pause) {
    std::string error;
    // The old address must be one the mover handles for cameras; otherwise nothing is removed or
    // added.
    if (!mover_->IsCameraAddress(oldIp, &error)) {
        // The lab gave this camera no address of its own; it only reports the new one.
        if (options_.verbose) Log(mac + " has no address of its own: " + error);
        return;
    }
    // Cameras may share an address on purpose (an address conflict); it stays while one has it.
    bool shared = false;
    for (const Camera& camera : cameras_.Snapshot())
        shared = shared || (camera.mac != mac && camera.ip == oldIp);
    if (!shared && !mover_->Remove(oldIp, &error)) {
        Log(mac + ": " + error);
        return;
    }
    if (!IsDottedIpv4(newIp)) {
        Log(mac + ": \"" + newIp + "\" is not an IPv4 address; the camera gets no address");
        return;
    }
    const std::optional<int> prefix = PrefixLength(mask);
    const int length = prefix && *prefix > 0 ? *prefix : 24;
    // The new address comes up only after the restart pause, when the camera is back.
    After(pause, [this, mac, newIp, length] {
        std::string why;
        if (!mover_->Add(newIp, length, &why))
            Log(mac + ": " + why);
        else if (options_.verbose)
            Log(mac + " moved to " + newIp + "/" + std::to_string(length));
    });
}

void Simulator::AcceptControl() {
    for (;;) {
        // Non-blocking, so this accepts every waiting connection and stops at EAGAIN.
        const int fd = accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        clients_.push_back({fd, {}, {}});
    }
}

bool Simulator::ServeControl(ControlClient& client) {
    char chunk[1024];
    for (;;) {
        const ssize_t got = recv(client.fd, chunk, sizeof chunk, 0);
        // 0 means the peer closed; the caller then drops the client.
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        client.in.append(chunk, static_cast<std::size_t>(got));
        std::size_t eol;
        // Each full line is answered in order; a partial line stays in in, so "ping\nli" queues
        // "OK pong\n" and keeps "li".
        while ((eol = client.in.find('\n')) != std::string::npos) {
            const std::string line = client.in.substr(0, eol);
            client.in.erase(0, eol + 1);
            client.out += Execute(line);
            client.out += '\n';
        }
        // The check comes after the complete lines are taken out, so only an unfinished line can
        // exceed the limit.
        if (client.in.size() > kMaxControlLine) {
            client.out += "ERR line too long\n";
            FlushControl(client);
            return false;
        }
    }
    return FlushControl(client);
}

bool Simulator::FlushControl(ControlClient& client) {
    while (!client.out.empty()) {
        const ssize_t sent = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
        // EAGAIN keeps the client and what is left, which the loop then sends when POLLOUT reports
        // room; any other error drops it.
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        // A partial send removes only the bytes sent.
        client.out.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

std::string Simulator::Execute(std::string_view line) {
    const auto [command, rest] = SplitCommand(line);
    std::string error;
    if (command == "ping") return "OK pong";
    if (command == "list") {
        const std::vector<Camera> all = cameras_.Snapshot();
        std::string out = "OK " + std::to_string(all.size());
        for (const Camera& camera : all)
            out += " " + DescribeCamera(camera);
        return out;
    }
    if (command == "show") {
        auto mac = CanonicalMac(rest);
        auto camera = mac ? cameras_.Find(*mac) : std::nullopt;
        if (!camera) return "ERR no camera \"" + std::string(rest) + "\"";
        return "OK " + CameraSpecText(*camera);
    }
    if (command == "restart") {
        const auto [macText, msText] = SplitCommand(rest);
        auto mac = CanonicalMac(macText);
        auto camera = mac ? cameras_.Find(*mac) : std::nullopt;
        if (!camera) return "ERR no camera \"" + std::string(macText) + "\"";
        // Without a pause in the command, the camera's own or the default restart pause is used.
        long ms = camera->restartMs >= 0 ? camera->restartMs : options_.restartPauseMs;
        if (!msText.empty()) {
            char* end = nullptr;
            const std::string text(msText);
            ms = std::strtol(text.c_str(), &end, 10);
            // All of the text must be digits, so "1500x" is refused, and the pause must lie in
            // 0..3600000 ms.
            if (*end || ms < 0 || ms > 3600000) return "ERR restart takes a pause of 0..3600000 ms";
        }
        const SteadyTime until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Only the restart deadline changes; no settings and no address move.
        cameras_.Update(*mac, [until](Camera& c) { c.restartUntil = until; });
        return "OK restarting " + *mac + " " + std::to_string(ms);
    }
    if (command == "stop" || command == "start") {
        const bool start = command == "start";
        auto mac = CanonicalMac(rest);
        if (!mac || !cameras_.SetAnswering(*mac, start)) return "ERR no camera \"" + std::string(rest) + "\"";
        return std::string(start ? "OK started " : "OK stopped ") + *mac;
    }
    if (command == "stop-all" || command == "start-all") {
        const bool start = command == "start-all";
        const int n = cameras_.SetAllAnswering(start);
        return std::string(start ? "OK started " : "OK stopped ") + std::to_string(n);
    }
    if (command == "set") {
        const auto [macText, fields] = SplitCommand(rest);
        auto mac = CanonicalMac(macText);
        if (!mac || !cameras_.Find(*mac)) return "ERR no camera \"" + std::string(macText) + "\"";
        bool ok = true;
        cameras_.Update(*mac, [&](Camera& camera) {
            // Fields go to a copy so that a failing field list leaves the camera untouched.
            Camera changed = camera;
            ok = ApplyCameraFields(fields, changed, &error);
            // A new MAC must stay unique in the table.
            if (ok && CanonicalMac(changed.mac) != mac) {
                ok = false;
                error = "the MAC of a camera cannot change";
            }
            if (ok) camera = std::move(changed);
        });
        if (!ok) return "ERR " + error;
        return "OK set " + *mac;
    }
    if (command == "add") {
        auto camera = MakeCamera(rest, &error);
        if (!camera) return "ERR " + error;
        // Cameras of a family without a module would get no answers.
        if (!Serves(camera->family))
            return "ERR the " + std::string(FamilyName(camera->family)) + " family is not served here";
        const std::string mac = camera->mac;
        if (!cameras_.Add(std::move(*camera))) return "ERR camera " + mac + " exists";
        return "OK added " + mac;
    }
    if (command == "remove") {
        auto mac = CanonicalMac(rest);
        if (!mac || !cameras_.Remove(*mac)) return "ERR no camera \"" + std::string(rest) + "\"";
        return "OK removed " + *mac;
    }
    if (command == "ports") {
        // Syncs first so a camera added just before has its HTTP port in the list.
        if (servers_) EnsureSynced();
        std::lock_guard lock(mutex_);
        std::string out = "OK";
        for (const auto& list : {&ports_, &serverPorts_})
            for (const auto& [name, port] : *list)
                out += " " + name + "=" + std::to_string(port);
        return out;
    }
    if (command == "stats") {
        std::string out = "OK";
        for (const auto& module : modules_)
            out += module->Stats();
        return out;
    }
    if (command == "quit") {
        // Only wakes WaitForQuit; the loop and sockets keep running until Stop.
        RequestQuit();
        return "OK bye";
    }
    if (command.empty()) return "ERR empty command";
    return "ERR unknown command \"" + std::string(command) + "\"";
}

bool Simulator::Serves(Family family) const {
    // Before the first Start() every family may still be served.
    if (modules_.empty()) return true;
    return std::any_of(modules_.begin(), modules_.end(),
                       [family](const auto& module) { return module->family() == family; });
}

bool Simulator::WaitForQuit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // True when quit was asked for, false when the timeout passed first.
    return quitChanged_.wait_for(lock, timeout, [this] { return quit_; });
}

void Simulator::WaitForQuit() {
    std::unique_lock lock(mutex_);
    quitChanged_.wait(lock, [this] { return quit_; });
}

void Simulator::RequestQuit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    quitChanged_.notify_all();
}

void Simulator::Log(const std::string& line) const {
    std::fprintf(stderr, "qm-camsim: %s\n", line.c_str());
}

// A blocking client for the control socket: sends one command line and returns the first answer
// line within timeout.
std::optional<std::string> ControlRequest(const std::string& path, std::string_view command,
                                          std::chrono::milliseconds timeout, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    sockaddr_un addr{};
    if (!FillUnixAddress(path, addr, error)) return std::nullopt;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Errno("socket"));
    // Closes the socket on every return below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(Errno(("connect " + path).c_str()));
    std::string request(command);
    request += '\n';
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return fail(Errno("send"));

    // One deadline for the whole wait, so several partial reads cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string answer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("no answer from " + path);
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        // A signal restarts the wait with the time still left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return fail("no answer from " + path);
        char chunk[1024];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return fail("control socket closed without an answer");
        answer.append(chunk, static_cast<std::size_t>(got));
        const std::size_t eol = answer.find('\n');
        // The answer is cut at its first newline; anything after it is dropped.
        if (eol != std::string::npos) return answer.substr(0, eol);
    }
}

} // namespace qm::camsim
