/*
 * Runs the cameras' TCP listeners and connections inside the simulator's poll loop. Sync rebuilds
 * the listening sockets from the camera table, reusing any socket whose camera, role, address and
 * asked-for port are unchanged, and retires connections of cameras that went down. Each poll
 * round, AddPollEntries lists every connection and listener, and HandleEvents feeds ready
 * connections through Read, Process, Deliver and Flush before accepting new ones. Connections live
 * in a map keyed by an id that is never reused, so every scheduled action looks its connection up
 * again and does nothing once it is gone. The busy, closeAfterReply and draining flags decide when
 * Process may take the next request and when Flush shuts a connection down.
 */
#include "camsim/CameraServers.h"

#include "camsim/AddressMover.h"
#include "camsim/CtpFamily.h"
#include "camsim/Http.h"
#include "camsim/Wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::camsim {

namespace {

// The port of firmware uploads for some CGI camera versions.
constexpr std::uint16_t kCgiUploadPort = 8600;
// 64u << 20 is 67,108,864 bytes; Read adds this cap to its limit on buffered bytes, and Process
// rejects a larger announced body with 413.
constexpr std::size_t kMaxHttpBody = 64u << 20; // a firmware file
// 64u << 10 is 65,536 bytes, the body cap for CTP connections.
constexpr std::size_t kMaxCtpBody = 64u << 10;
// Accept closes any connection beyond this many open at once, across all cameras.
constexpr std::size_t kMaxConnections = 512;
// How long a closing connection waits for the peer's last bytes before it is closed anyway.
constexpr std::chrono::seconds kDrainTime{2};
// A camera with an upload rate reads its share of it every tick, and nothing in between.
constexpr std::chrono::milliseconds kReadTick{50};
// 1000 / 50 gives 20 ticks a second; a rate of 100,000 bytes a second is read as 5,000 bytes a
// tick.
constexpr std::size_t kTicksPerSecond = 1000 / kReadTick.count();
// Its connections' receive buffer: small, so that the sender soon feels the pace.
constexpr int kSlowReceiveBuffer = 64 * 1024;

// Any protocol other than Http gets the smaller CTP cap.
std::size_t MaxBody(TcpProtocol protocol) {
    return protocol == TcpProtocol::Http ? kMaxHttpBody : kMaxCtpBody;
}

} // namespace

CameraServers::CameraServers(CameraTable& cameras, TcpPorts placement, std::string listenAddress,
                             std::vector<FamilyModule*> modules, ModuleContext& context, Schedule schedule,
                             LogLine log, bool verbose)
    : cameras_(cameras), placement_(placement), listenAddress_(std::move(listenAddress)),
      modules_(std::move(modules)), context_(context), schedule_(std::move(schedule)), log_(std::move(log)),
      verbose_(verbose) {}

CameraServers::~CameraServers() {
    CloseAll();
}

// The first module in modules_ order that serves the family over TCP; null tells Sync and Accept
// that the camera has no TCP server.
FamilyModule* CameraServers::ModuleFor(Family family) const {
    for (FamilyModule* module : modules_)
        if (module->family() == family && module->tcpProtocol() != TcpProtocol::None) return module;
    return nullptr;
}

// Works in two passes: it first rebuilds the listener list from the table, then decides the fate
// of each connection whose camera no longer answers as it did.
void CameraServers::Sync() {
    std::vector<Listener> wanted;
    for (const Camera& camera : cameras_.Snapshot()) {
        if (!ModuleFor(camera.family)) continue;
        // Port 0 lets the kernel pick a free port; OpenListener reads back the one chosen.
        if (placement_ == TcpPorts::PerCamera) {
            wanted.push_back({-1, camera.mac, "http", listenAddress_, 0, 0});
            continue;
        }
        const std::uint16_t port = wire::PortNumber(camera.httpPort);
        // In own-address placement, a camera without a dotted IPv4 address or with an HTTP port
        // that reads as 0 gets no listener at all.
        if (!IsDottedIpv4(camera.ip) || port == 0) continue;
        wanted.push_back({-1, camera.mac, "http", camera.ip, port, 0});
        // A CGI camera whose HTTP port already is 8600 gets no second listener, so that two
        // sockets do not compete for one port.
        if (camera.family == Family::Cgi && port != kCgiUploadPort)
            wanted.push_back({-1, camera.mac, "upgrade", camera.ip, kCgiUploadPort, 0});
    }
    std::vector<Listener> next;
    for (Listener& want : wanted) {
        // Only live sockets match. After a match, its fd is set to -1, so a duplicate want cannot
        // take the same socket twice. A per-camera listener matches on wanted 0 and so keeps its
        // kernel-chosen port across syncs.
        auto same = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
            return l.fd >= 0 && l.mac == want.mac && l.role == want.role && l.address == want.address &&
                   l.wanted == want.wanted;
        });
        if (same != listeners_.end()) {
            next.push_back(*same);
            // Ownership of the socket moves to next; the closing loop below then skips the old
            // entry.
            same->fd = -1;
        } else if (OpenListener(want)) {
            next.push_back(want);
        }
    }
    // Sockets still owned by the old list are the ones no longer wanted.
    for (const Listener& old : listeners_)
        if (old.fd >= 0) close(old.fd);
    listeners_ = std::move(next);

    // Connections that are already draining close on their own timer. Closing them here would not
    // wait for the peer.
    std::vector<std::uint64_t> gone;
    for (auto& [id, connection] : connections_) {
        if (connection.draining || CameraStillUp(connection)) continue;
        // A reply under way still goes out; the camera closes the connection after it.
        if (connection.busy || !connection.out.empty())
            connection.closeAfterReply = true;
        else
            gone.push_back(id);
    }
    for (std::uint64_t id : gone)
        Close(id);
}

// On success, the listener holds an open, listening, nonblocking socket, and port holds the bound
// port. On any failure, fd is -1 and false is returned.
bool CameraServers::OpenListener(Listener& listener) {
    const std::string what =
        listener.mac + " " + listener.role + " " + listener.address + ":" + std::to_string(listener.wanted);
    auto fail = [&](const char* step) {
        const std::string why = std::string(step) + " " + what + ": " + std::strerror(errno);
        if (listener.fd >= 0) close(listener.fd);
        listener.fd = -1;
        // Logged once: a camera that shares another's address and port keeps failing on every change.
        if (reported_.insert(what).second) log_(why);
        return false;
    };
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.wanted);
    // inet_pton returns 0 for unparsable text without setting errno, so EINVAL is set to give the
    // log line a meaningful reason.
    if (inet_pton(AF_INET, listener.address.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return fail("address");
    }
    listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener.fd < 0) return fail("socket");
    const int on = 1;
    // Lets a port be bound again while earlier connections on it are still in TIME_WAIT; its
    // result is ignored, unlike the IP_FREEBIND step.
    setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (placement_ == TcpPorts::OwnAddress &&
        setsockopt(listener.fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) != 0)
        return fail("IP_FREEBIND");
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    if (listen(listener.fd, 16) != 0) return fail("listen");
    socklen_t len = sizeof addr;
    // Reads back the kernel's choice when wanted was 0; otherwise port equals wanted.
    getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    listener.port = ntohs(addr.sin_port);
    // Clearing the entry means a later failure of the same listener is logged again.
    reported_.erase(what);
    if (verbose_)
        log_(listener.mac + " listens (" + listener.role + ") on " + listener.address + ":" +
             std::to_string(listener.port));
    return true;
}

// Upgrade listeners are left out. The order is that of listeners_, which Sync builds in table
// snapshot order.
std::vector<std::pair<std::string, std::uint16_t>> CameraServers::Ports() const {
    std::vector<std::pair<std::string, std::uint16_t>> ports;
    for (const Listener& listener : listeners_)
        if (listener.role == "http") ports.emplace_back("http/" + listener.mac, listener.port);
    return ports;
}

void CameraServers::AddPollEntries(std::vector<pollfd>& fds) const {
    for (const auto& [id, connection] : connections_) {
        // A paused or half-closed connection asks only for POLLOUT, or for nothing at all; poll
        // still reports POLLHUP and POLLERR for it.
        short events = connection.peerClosed || connection.readPaused ? 0 : POLLIN;
        if (!connection.out.empty()) events |= POLLOUT;
        fds.push_back({connection.fd, events, 0});
    }
    for (const Listener& listener : listeners_)
        fds.push_back({listener.fd, POLLIN, 0});
}

// Entries are matched by fd rather than by position. Any ready fd that is not a connection's is
// taken to be a listener's.
void CameraServers::HandleEvents(const pollfd* first, std::size_t count) {
    std::map<int, std::uint64_t> byFd;
    for (const auto& [id, connection] : connections_)
        byFd[connection.fd] = id;
    // Connections first: accepting new ones could reuse the number of one closed meanwhile.
    std::vector<int> ready;
    for (std::size_t i = 0; i < count; ++i) {
        const pollfd& entry = first[i];
        if (!entry.revents) continue;
        const auto connection = byFd.find(entry.fd);
        if (connection == byFd.end()) {
            ready.push_back(entry.fd);
            continue;
        }
        const std::uint64_t id = connection->second;
        // An error or invalid entry closes the connection without reading what may be left.
        if (entry.revents & (POLLERR | POLLNVAL)) {
            Close(id);
            continue;
        }
        // POLLHUP also goes through Read, so recv sees the end of stream. A false result means the
        // connection is gone, so it is not flushed.
        if ((entry.revents & (POLLIN | POLLHUP)) && !Read(id)) continue;
        if (entry.revents & POLLOUT) Flush(id);
    }
    for (int fd : ready) {
        auto listener = std::find_if(listeners_.begin(), listeners_.end(),
                                     [fd](const Listener& l) { return l.fd == fd; });
        if (listener != listeners_.end()) Accept(*listener);
    }
}

// Accepts until accept4 fails. On the nonblocking listener, EAGAIN ends the batch, and any other
// error ends it too.
void CameraServers::Accept(Listener& listener) {
    for (;;) {
        const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const auto camera = cameras_.Find(listener.mac);
        FamilyModule* module = camera ? ModuleFor(camera->family) : nullptr;
        // A camera that is off or restarting takes no connection.
        if (!module || !camera->answering || IsRestarting(*camera, std::chrono::steady_clock::now()) ||
            connections_.size() >= kMaxConnections) {
            close(fd);
            continue;
        }
        // Replies and their parts leave when they are written.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The smaller receive buffer applies only to rate-limited HTTP cameras, together with the
        // readRate set below.
        if (camera->uploadRate > 0 && module->tcpProtocol() == TcpProtocol::Http)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSlowReceiveBuffer, sizeof kSlowReceiveBuffer);
        Connection connection;
        connection.fd = fd;
        connection.mac = camera->mac;
        connection.module = module;
        // CameraStillUp compares this value with the camera's current restartUntil, so a restart
        // after the connection was taken ends the connection.
        connection.boot = camera->restartUntil;
        if (module->tcpProtocol() == TcpProtocol::Http) connection.readRate = camera->uploadRate;
        // Ids only increase, so a scheduled action for a closed connection finds nothing instead
        // of a newer connection.
        connections_.emplace(nextId_++, std::move(connection));
        if (verbose_) log_(camera->mac + ": connection on port " + std::to_string(listener.port));
    }
}

bool CameraServers::Read(std::uint64_t id) {
    Connection* connection = Find(id);
    if (!connection) return false;
    // The most bytes that may wait in the buffer: the head cap, plus 4, plus the protocol's body
    // cap.
    const std::size_t limit = http::kMaxHead + 4 + MaxBody(connection->module->tcpProtocol());
    char buffer[65536];
    // This tick's share of a limited rate; the connection rests until the next tick once it is read.
    std::size_t allowance = connection->readRate > 0
                                ? std::max<std::size_t>(connection->readRate / kTicksPerSecond, 1)
                                : sizeof buffer;
    for (;;) {
        if (allowance == 0) {
            connection->readPaused = true;
            // The callback only clears the pause. The next poll round asks for POLLIN again, and
            // the next read happens then.
            schedule_(kReadTick, [this, id] {
                if (Connection* later = Find(id)) later->readPaused = false;
            });
            break;
        }
        const ssize_t got = recv(connection->fd, buffer, std::min(sizeof buffer, allowance), 0);
        if (got > 0) {
            if (connection->readRate > 0) allowance -= static_cast<std::size_t>(got);
            // Bytes read while draining are discarded; they still count against the allowance.
            if (connection->draining) continue;
            connection->in.append(buffer, static_cast<std::size_t>(got));
            // More than one request can hold: a peer that keeps sending while a reply is delayed.
            if (connection->in.size() > limit) {
                Close(id);
                return false;
            }
            continue;
        }
        if (got == 0) {
            // recv returning 0 is the peer's end of stream; the requests already buffered are
            // still answered.
            connection->peerClosed = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        Close(id);
        return false;
    }
    // A draining connection is not processed; it closes once the peer has closed too.
    if (connection->draining) {
        if (connection->peerClosed) Close(id);
        return false;
    }
    Process(id);
    // Process may close the connection, so the pointer is looked up again.
    connection = Find(id);
    if (!connection) return false;
    // The peer is gone and nothing is left to send: the connection is finished.
    if (connection->peerClosed && !connection->busy && connection->out.empty() && !connection->draining) {
        Close(id);
        return false;
    }
    return true;
}

// Takes one request per pass and stops when the buffer holds no complete one, or when a pending
// reply, a pending close or draining holds it back.
void CameraServers::Process(std::uint64_t id) {
    for (;;) {
        Connection* connection = Find(id);
        if (!connection || connection->busy || connection->closeAfterReply || connection->draining) return;
        // The module may claim the bytes itself. A claim that consumes 0 bytes waits for more
        // input, and a claim marked drop closes the connection.
        StreamStep step = connection->module->OnTcpStream(connection->in, connection->peerClosed,
                                                          connection->stream, connection->mac, context_);
        connection = Find(id);
        if (!connection) return;
        if (step.claimed) {
            if (step.drop) return Close(id);
            if (step.consumed == 0) return;
            connection->in.erase(0, step.consumed);
            // The camera is checked only after the bytes are consumed, so a request that arrives
            // after a switch-off or a restart ends the connection unanswered.
            if (!CameraStillUp(*connection)) return Close(id);
            Deliver(id, std::move(step.reply));
            continue;
        }
        const TcpProtocol protocol = connection->module->tcpProtocol();
        const http::Frame frame = http::FindFrame(connection->in, protocol == TcpProtocol::Ctp);
        if (frame.state == http::Frame::State::Bad) return Reject(id, 400);
        // 411 refuses chunked HTTP bodies, since framing here needs a counted length.
        if (frame.headComplete && protocol == TcpProtocol::Http && frame.chunked) return Reject(id, 411);
        if (frame.headComplete && frame.bodyLength > MaxBody(protocol)) return Reject(id, 413);
        if (frame.state == http::Frame::State::Incomplete) {
            // 100 Continue goes out once per request; the flag is cleared when the request is
            // taken.
            if (protocol == TcpProtocol::Http && frame.headComplete && frame.expectContinue &&
                !connection->continued) {
                connection->continued = true;
                Write(*connection, "HTTP/1.1 100 Continue\r\n\r\n");
                Flush(id);
            }
            return;
        }
        std::size_t end = frame.bodyOffset + frame.bodyLength;
        if (protocol == TcpProtocol::Ctp) {
            // Some senders leave the closing empty line out of the count; it then follows the counted
            // body. A body that lacks it takes the "\r\n" that comes next.
            const std::string_view body =
                std::string_view(connection->in).substr(frame.bodyOffset, frame.bodyLength);
            if (body != "\r\n" && !body.ends_with("\r\n\r\n")) {
                // Waits for two more bytes before deciding. For example, with bodyOffset 20 and
                // bodyLength 3, end is 23; if bytes 23 and 24 are "\r\n", end becomes 25.
                if (connection->in.size() < end + 2) return;
                if (std::string_view(connection->in).substr(end, 2) == "\r\n") end += 2;
            }
        }
        // A copy, because the request's views must outlive the erase from the buffer.
        const std::string bytes = connection->in.substr(0, end);
        connection->in.erase(0, bytes.size());
        connection->continued = false;
        if (!CameraStillUp(*connection)) return Close(id);
        // The head is headLength bytes. The body runs from bodyOffset to end, including any "\r\n"
        // taken above.
        const TcpRequest request{std::string_view(bytes).substr(0, frame.headLength),
                                 std::string_view(bytes).substr(frame.bodyOffset), connection->mac};
        if (verbose_)
            log_(connection->mac + ": " + std::string(request.head.substr(0, request.head.find("\r\n"))) +
                 " (" + std::to_string(request.body.size()) + " body bytes)");
        // If Deliver marks the connection busy, the next pass returns at once. The scheduled
        // delivery resumes processing later.
        Deliver(id, connection->module->OnTcpRequest(request, context_));
    }
}

// Has three paths: a delayed reply, a reply sent in two parts with a pause between them, and an
// immediate reply.
void CameraServers::Deliver(std::uint64_t id, TcpReply reply) {
    Connection* connection = Find(id);
    if (!connection || reply.bytes.empty()) return; // unanswered; the next request is read as usual
    if (reply.close) connection->closeAfterReply = true;
    // The delay is cleared in the stored reply, so the scheduled Deliver takes the immediate or
    // split path. Process then answers whatever arrived meanwhile.
    if (reply.delay.count() > 0) {
        connection->busy = true;
        const auto delay = reply.delay;
        reply.delay = {};
        schedule_(delay, [this, id, reply = std::move(reply)]() mutable {
            Connection* later = Find(id);
            if (!later) return;
            later->busy = false;
            Deliver(id, std::move(reply));
            Process(id);
        });
        return;
    }
    // A split point of 0, or one at or past the end, sends the reply whole. With 100 bytes and
    // splitAt 40, 40 bytes go now and the other 60 after the pause.
    if (reply.splitAt > 0 && reply.splitAt < reply.bytes.size()) {
        Write(*connection, std::string_view(reply.bytes).substr(0, reply.splitAt));
        connection->busy = true;
        schedule_(reply.pause, [this, id, rest = reply.bytes.substr(reply.splitAt)] {
            Connection* later = Find(id);
            if (!later) return;
            later->busy = false;
            Write(*later, rest);
            // Process resumes only if Flush reports that the connection is still open.
            if (Flush(id)) Process(id);
        });
        Flush(id);
        return;
    }
    Write(*connection, reply.bytes);
    Flush(id);
}

// Only queues the bytes; sending them is Flush's work.
void CameraServers::Write(Connection& connection, std::string_view bytes) {
    connection.out.append(bytes);
}

bool CameraServers::Flush(std::uint64_t id) {
    Connection* connection = Find(id);
    if (!connection) return false;
    while (!connection->out.empty()) {
        const ssize_t sent =
            send(connection->fd, connection->out.data(), connection->out.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true; // the rest when POLLOUT says so
            Close(id);
            return false;
        }
        connection->out.erase(0, static_cast<std::size_t>(sent));
    }
    // Reached only with out empty. Shutdown starts once a close is wanted, no reply part is
    // pending and draining has not yet begun.
    if (!connection->closeAfterReply || connection->busy || connection->draining) return true;
    // Closing at once with unread bytes from the peer would reset the connection and could drop the
    // reply on its way; the write side is shut first and the rest read away.
    shutdown(connection->fd, SHUT_WR);
    connection->draining = true;
    // Unanswered requests are dropped; Read discards whatever else arrives.
    connection->in.clear();
    if (connection->peerClosed) {
        Close(id);
        return false;
    }
    // A peer that never closes is closed after 2 seconds; if the connection is gone by then, Close
    // does nothing.
    schedule_(kDrainTime, [this, id] { Close(id); });
    return true;
}

void CameraServers::Reject(std::uint64_t id, int httpStatus) {
    Connection* connection = Find(id);
    if (!connection) return;
    // The bytes that could not be framed are dropped with whatever followed them.
    connection->in.clear();
    connection->closeAfterReply = true;
    if (connection->module->tcpProtocol() == TcpProtocol::Http) {
        Write(*connection,
              http::Response(httpStatus, std::to_string(httpStatus) + " " +
                                             std::string(http::ReasonPhrase(httpStatus)) + "\r\n"));
    } else {
        const auto camera = cameras_.Find(connection->mac);
        // A CTP camera in silent mode closes without an answer. Otherwise, a CTP rejection is
        // always 400, whatever status was asked for.
        if (camera && camera->ctpMode == CtpMode::Silent) return Close(id);
        Write(*connection, EncodeCtpAnswer(400, "Bad Request", "\r\n"));
    }
    if (verbose_) log_(connection->mac + ": request refused with " + std::to_string(httpStatus));
    Flush(id);
}

// True only if the camera still exists, answers, has the same restartUntil as when the connection
// was taken, and is not restarting now.
bool CameraServers::CameraStillUp(const Connection& connection) const {
    const auto camera = cameras_.Find(connection.mac);
    return camera && camera->answering && camera->restartUntil == connection.boot &&
           !IsRestarting(*camera, std::chrono::steady_clock::now());
}

// Unknown ids are ignored, so repeated or late scheduled closes do nothing.
void CameraServers::Close(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    close(it->second.fd);
    connections_.erase(it);
}

// The pointer stays valid across inserts into the map, but not across Close. Callers therefore
// look it up again after any step that may close.
CameraServers::Connection* CameraServers::Find(std::uint64_t id) {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

// Also run by the destructor; later scheduled actions then find no connection and do nothing.
void CameraServers::CloseAll() {
    for (auto& [id, connection] : connections_)
        close(connection.fd);
    connections_.clear();
    for (Listener& listener : listeners_)
        if (listener.fd >= 0) close(listener.fd);
    listeners_.clear();
}

} // namespace qm::camsim
