/*
 * A loopback TCP server for tests that speaks a small text protocol. A request starts with a "CMD
 * <command> <version>" line, followed by headers, a blank line and a body whose size comes from
 * Content-Length; a reply starts with "CTP/1.0 <status>". Start binds an ephemeral loopback port
 * and runs an accept thread, and each connection gets its own thread. That thread reads requests,
 * records them in seen_, asks the current handler for a reply and sends it in the manner given by
 * the reply's kind. A pipe carries the stop signal. The handler, the recorded requests, the
 * counters and the open descriptors are guarded by mutex_, and cv_ wakes the Wait* methods.
 */
#include "support/CtpTestServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::test {
namespace {

// A connection ends when its buffered head grows past this size without a blank line, or when it
// declares a Content-Length above it.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Body lines have the form "-name" or "-name value". For the body "-login u:p\r\n-x",
// Option("login") gives "u:p", Option("x") gives an empty string and Option("y") gives nullopt.
// The space is required, so "-loginx" does not match login.
std::optional<std::string> CtpRequest::Option(std::string_view name) const {
    std::string_view rest = body;
    const std::string key = "-" + std::string(name);
    while (!rest.empty()) {
        const std::size_t eol = rest.find("\r\n");
        const std::string_view line = rest.substr(0, eol);
        if (line == key) return std::string();
        if (line.starts_with(key + " ")) return std::string(line.substr(key.size() + 1));
        // A last line without CRLF has been checked already, so the loop ends.
        if (eol == std::string_view::npos) break;
        rest.remove_prefix(eol + 2);
    }
    return std::nullopt;
}

std::string CtpReply::Head() const {
    // For status 200, an empty reason and the body "abc", the result is "CTP/1.0
    // 200\r\nContent-Length:3\r\n\r\n", with no space after the colon. contentLength overrides the
    // body size, and noContentLength drops the header.
    std::string head = "CTP/1.0 " + std::to_string(status);
    if (!reason.empty()) head += " " + reason;
    head += "\r\n";
    if (!noContentLength)
        head += "Content-Length:" + std::to_string(contentLength.value_or(body.size())) + "\r\n";
    head += "\r\n";
    return head;
}

bool CtpTestServer::Start(CtpHandler handler) {
    // Stopping first lets Start run again without leaking the earlier threads or descriptors. Stop
    // leaves stopping_ set, so it is cleared afterwards.
    Stop();
    stopping_ = false;
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        seen_.clear();
        accepted_ = 0;
        extrasSent_ = 0;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        Stop();
        return false;
    }
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays zero, so the kernel picks a free port, and getsockname reads it back into
    // port_.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        Stop();
        return false;
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts only after port_ is known.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void CtpTestServer::Stop() {
    stopping_ = true;
    if (wakeWrite_ >= 0) {
        const char b = 1;
        // The byte is never read, so the pipe stays readable and every later poll on wakeRead_
        // returns at once in every thread.
        [[maybe_unused]] const ssize_t n = write(wakeWrite_, &b, 1); // never read: stays readable
    }
    // Joining the accept thread first means no connection thread can be added after the swap
    // below.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    // The joins happen outside the lock because each Serve thread takes mutex_ before it exits.
    // Joining while holding the lock would deadlock.
    for (std::thread& t : connections)
        t.join();
    for (int* fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
        // Resetting to -1 makes a second Stop, such as the one at the start of Start, a no-op for
        // descriptors.
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void CtpTestServer::SetHandler(CtpHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<CtpRequest> CtpTestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t CtpTestServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
}

bool CtpTestServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
}

int CtpTestServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

int CtpTestServer::OpenConnections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(openFds_.size());
}

bool CtpTestServer::WaitForOpenConnections(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The count must be exactly n, so this can also wait for connections to fall, for example to 0
    // after DropConnections.
    return cv_.wait_for(lock, timeout, [&] { return static_cast<int>(openFds_.size()) == n; });
}

bool CtpTestServer::WaitForExtras(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return extrasSent_ >= n; });
}

void CtpTestServer::DropConnections() {
    // The serving thread leaves openFds_ under the same lock before it closes its descriptor, so no
    // descriptor here can have been reused for something else.
    std::lock_guard lock(mutex_);
    for (int fd : openFds_)
        shutdown(fd, SHUT_RDWR);
}

void CtpTestServer::AcceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // The poll waits with no timeout, and only a new connection or the stop pipe wakes it.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Each write goes out at once, so a split or trickled reply really arrives in pieces.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        // Connections are numbered from 1 in accept order. The insert and the new thread happen
        // under the lock, so Stop's swap cannot miss a thread.
        const int connection = ++accepted_;
        openFds_.insert(fd);
        connections_.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
}

bool CtpTestServer::WaitReadable(int fd, int timeoutMs) const {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int n = poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // Succeeds only when the descriptor has an event and stop is not signalled. A hang-up also
        // counts, and the following recv then returns 0. A timeoutMs of -1 waits indefinitely.
        return n > 0 && fds[1].revents == 0;
    }
}

bool CtpTestServer::Pause(int ms) const {
    // Sleeps for ms unless stop is signalled. It returns false once the pipe is readable. A
    // non-positive ms only checks the flag.
    if (ms <= 0) return !stopping_;
    pollfd p{wakeRead_, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

bool CtpTestServer::Send(int fd, std::string_view bytes) const {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the test process. The loop resends after partial writes.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool CtpTestServer::ReadRequest(int fd, std::string& buffer, CtpRequest& req) {
    char buf[8192];
    auto more = [&] {
        // The buffer lives across calls, so bytes of a request that arrives right after the
        // current one are kept for the next call.
        if (buffer.size() > kMaxRequestBytes || !WaitReadable(fd, -1)) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffer.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!more()) return false;

    const std::string_view head(buffer.data(), headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.rfind(' ');
    // "CMD get 1.0" gives command "get" and version "1.0". sp1 is the first space and sp2 the
    // last, so "CMD a b c" gives command "a b" and version "c".
    if (!line.starts_with("CMD ") || sp2 == sp1) return false;
    req.command = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = line.substr(sp2 + 1);
    std::size_t length = 0;
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view h =
            head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        const std::size_t colon = h.find(':');
        // A header line without a colon becomes a name with an empty value.
        const std::string name(Trim(h.substr(0, colon)));
        const std::string value(colon == std::string_view::npos ? std::string_view()
                                                                : Trim(h.substr(colon + 1)));
        // Only the exact spelling is recognised. strtoul reads a value that is not a number as 0,
        // which means no body.
        if (name == "Content-Length") length = std::strtoul(value.c_str(), nullptr, 10);
        req.headers.emplace_back(name, value);
    }
    if (length > kMaxRequestBytes) return false;
    // For a 40-byte head and Content-Length 5, total = 40 + 4 + 5 = 49 bytes.
    const std::size_t total = headEnd + 4 + length;
    while (buffer.size() < total)
        if (!more()) return false;
    req.body = buffer.substr(headEnd + 4, length);
    req.raw = buffer.substr(0, total);
    // Only this request's bytes are dropped; any following bytes stay for the next call.
    buffer.erase(0, total);
    return true;
}

bool CtpTestServer::SendReply(int fd, const CtpReply& reply) {
    const std::string head = reply.Head();
    switch (reply.kind) {
    case CtpReply::Kind::Answer:
        // Pauses and then sends the whole reply in one piece.
        return Pause(reply.pauseMs) && Send(fd, head + reply.body);
    case CtpReply::Kind::Split: {
        // Sends the status line alone, then pauses, then sends the headers and the body.
        const std::size_t statusEnd = head.find("\r\n") + 2;
        return Send(fd, head.substr(0, statusEnd)) && Pause(reply.pauseMs) &&
               Send(fd, head.substr(statusEnd) + reply.body);
    }
    case CtpReply::Kind::Slow: {
        const std::string all = head + reply.body;
        // Sends one byte per write and pauses between bytes, though not after the last one.
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!Send(fd, std::string_view(all).substr(i, 1)) ||
                (i + 1 < all.size() && !Pause(reply.pauseMs)))
                return false;
        return true;
    }
    case CtpReply::Kind::Raw:
        // Sends the body as given, with no head.
        return Pause(reply.pauseMs) && Send(fd, reply.body);
    case CtpReply::Kind::CloseMidReply:
        // With a 10-byte body, 5 bytes follow the head. Returning false makes Serve close the
        // connection.
        Send(fd, head + reply.body.substr(0, reply.body.size() / 2));
        return false;
    case CtpReply::Kind::Silence: {
        char buf[4096];
        // Reads and discards until the peer closes or stop is signalled, then ends the connection
        // without a reply.
        while (WaitReadable(fd, -1) && recv(fd, buf, sizeof buf, 0) > 0) {
        }
        return false;
    }
    }
    return false;
}

void CtpTestServer::Serve(int fd, int connection) {
    std::string buffer;
    // index counts requests on this connection from 0.
    for (int index = 0; !stopping_; ++index) {
        CtpRequest req;
        if (!ReadRequest(fd, buffer, req)) break;
        req.connection = connection;
        req.index = index;
        CtpHandler handler;
        {
            std::lock_guard lock(mutex_);
            // The handler is copied under the lock and called without it. SetHandler can then swap
            // it at any time, and a handler can call Requests() without deadlocking.
            handler = handler_;
            seen_.push_back(req);
        }
        cv_.notify_all();
        // With no handler set, the reply is 404 Not Found.
        const CtpReply reply = handler ? handler(req) : ctpcanned::Status(404, "Not Found");
        if (!SendReply(fd, reply)) break;
        if (!reply.extra.empty()) {
            // The extra bytes follow the reply after their own pause, and WaitForExtras counts
            // them.
            if (!Pause(reply.extraPauseMs) || !Send(fd, reply.extra)) break;
            {
                std::lock_guard lock(mutex_);
                ++extrasSent_;
            }
            cv_.notify_all();
        }
        if (reply.closeAfter) break;
    }
    {
        std::lock_guard lock(mutex_);
        openFds_.erase(fd);
        close(fd);
    }
    // Wakes WaitForOpenConnections now that the descriptor has left openFds_.
    cv_.notify_all();
}

namespace ctpcanned {

CtpReply Ok(std::string body) {
    CtpReply r;
    r.body = std::move(body);
    return r;
}

CtpReply Status(int status, std::string reason, std::string body) {
    CtpReply r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
}

CtpHandler CtpCamera::Handler() {
    return [this](const CtpRequest& req) { return Answer(req); };
}

CtpReply CtpCamera::Answer(const CtpRequest& req) {
    // keepalive is answered without a login and without taking the lock.
    if (req.command == "keepalive") return Ok();
    std::lock_guard lock(mutex_);
    if (req.command == "cfgusr") {
        // Logins are kept per connection number, so a new connection must log in again. A missing
        // login option never matches, and a failed attempt logs the connection out.
        if (req.Option("login") == user_ + ":" + password_) {
            loggedIn_.insert(req.connection);
            return Ok();
        }
        loggedIn_.erase(req.connection);
        return Status(401, "Unauthorized");
    }
    if (!loggedIn_.contains(req.connection)) return Status(401, "Unauthorized");
    // After login, a command with no stored body gets 404, and any other command gets its stored
    // body.
    auto it = bodies_.find(req.command);
    if (it == bodies_.end()) return Status(404, "Not Found");
    return Ok(it->second);
}

} // namespace ctpcanned
} // namespace qm::test
