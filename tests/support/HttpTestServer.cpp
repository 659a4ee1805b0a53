/*
 * Serves HTTP/1.1 on loopback: Start opens a wake pipe and a listening socket, and an accept
 * thread gives each connection a thread of its own. That thread reads one request, records it in
 * seen_ under mutex_, asks a copy of the current handler for the Reply and writes it. Every
 * blocking wait also polls the read end of the wake pipe, so Stop can end them all at once. Pacing
 * settings and byte counters are atomics and are used without mutex_.
 */
#include "support/HttpTestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::test {
namespace {

// ReadRequest checks this before each read, so a head may grow one 16 KiB read past it before the
// request is dropped. Any Content-Length above kMaxBodyBytes is refused before a body byte is
// read.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
constexpr int kReadIdleMs = 10000; // a client that stops sending mid-request is dropped

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

const char* Phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Loops because send may write only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE. EINTR retries, and any other error gives false.
bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// Gives the value of the first match. An absent header and an empty one both give "", which is why
// HasHeader exists.
std::string SeenRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameText(key, name)) return value;
    return {};
}

bool SeenRequest::HasHeader(std::string_view name) const {
    for (const auto& h : headers)
        if (SameText(h.first, name)) return true;
    return false;
}

std::string SeenRequest::Path() const {
    return target.substr(0, target.find('?'));
}

// Stop runs first, so a second Start tears down the running server and its threads before the
// request list is cleared. stopping_ is reset only afterward, since Stop sets it.
bool HttpTestServer::Start(Handler handler) {
    Stop();
    stopping_ = false;
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        seen_.clear();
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
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname reads back the one bound. listen
    // has run before Start returns, so a client connecting at once is queued.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        Stop();
        return false;
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

// The byte written is never read, so the pipe stays readable and every poll that includes
// wakeRead_ returns at once, now or later. The accept thread is joined first, so nothing is added
// to connections_ after the swap. Connection threads are joined outside mutex_ because Serve takes
// it. A second call finds every descriptor at -1 and nothing to join.
void HttpTestServer::Stop() {
    stopping_ = true;
    if (wakeWrite_ >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = write(wakeWrite_, &b, 1); // never read: stays readable
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& t : connections)
        t.join();
    for (int* fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// These are atomics, so a running ReadRequest picks up a change at its next read. The small
// receive buffer is set in AcceptLoop and reaches only connections accepted afterward.
void HttpTestServer::SetBodyPace(std::size_t bytes, std::chrono::milliseconds interval) {
    paceBytes_ = bytes;
    paceMs_ = static_cast<int>(interval.count());
}

void HttpTestServer::SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::string HttpTestServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> HttpTestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t HttpTestServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
}

bool HttpTestServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return seenCv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
}

// The infinite poll ends only on a new connection or on the wake pipe, and a failed accept is
// skipped. Finished connection threads stay in connections_ until Stop joins them. Each thread
// closes its own socket after Serve.
void HttpTestServer::AcceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (paceBytes_ > 0) {
            // 64 KiB keeps little unread data queued, so a client sending a large body soon blocks
            // in send while the server reads slowly.
            const int small = 64 * 1024;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            Serve(fd);
            close(fd);
        });
    }
}

// Waits for data (or the end) from the client; false when Stop() began or timeoutMs passed.
bool HttpTestServer::WaitReadable(int fd, int timeoutMs) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int n = poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is the time-out. A hang-up or error on fd still returns true, and the caller's
        // recv then gives 0 or -1 and ends the read.
        if (n <= 0 || fds[1].revents != 0) return false;
        return true;
    }
}

// Reads until the blank line after the head, then splits the request line at its first and last
// space. So "GET /a b HTTP/1.1" gives target "/a b", and a line with a single space is refused.
bool HttpTestServer::ReadRequest(int fd, SeenRequest& req) {
    std::string data;
    std::size_t headerEnd = std::string::npos;
    char buf[16384];
    while (headerEnd == std::string::npos) {
        if (data.size() > kMaxHeaderBytes || !WaitReadable(fd, kReadIdleMs)) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        headerEnd = data.find("\r\n\r\n");
    }

    const std::string_view head(data.data(), headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = requestLine.substr(sp2 + 1);
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line =
            head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            req.headers.emplace_back(std::string(Trim(line)), std::string()); // kept to show a broken line
        else
            req.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                     std::string(Trim(line.substr(colon + 1))));
    }

    std::size_t bodyLength = 0;
    // An absent or empty Content-Length means no body, and a value that is not a number parses as
    // 0.
    if (const std::string cl = req.Header("Content-Length"); !cl.empty()) {
        bodyLength = std::strtoull(cl.c_str(), nullptr, 10);
        if (bodyLength > kMaxBodyBytes) return false;
    }
    // The interim 100 Continue goes out before any body byte is read, and only for a request that
    // announces a body and asks for it.
    if (bodyLength > 0 && SameText(req.Header("Expect"), "100-continue") &&
        !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    req.body = data.substr(headerEnd + 4);
    bodyBytes_ += req.body.size();
    while (req.body.size() < bodyLength) {
        if (!WaitReadable(fd, kReadIdleMs)) return false;
        const std::size_t pace = paceBytes_;
        const ssize_t n = recv(fd, buf, pace > 0 ? std::min(pace, sizeof buf) : sizeof buf, 0);
        if (n <= 0) {
            // Only a close or error from the client counts as cut. An idle time-out or Stop
            // returns false without counting.
            ++cutRequests_;
            return false;
        }
        bodyBytes_ += static_cast<std::size_t>(n);
        req.body.append(buf, static_cast<std::size_t>(n));
        // The next read after the interval; Stop() ends the pause.
        if (pace > 0 && req.body.size() < bodyLength) {
            pollfd wake{wakeRead_, POLLIN, 0};
            // poll returns 0 when the interval has passed and the next read may follow. Any other
            // result means Stop began or the poll failed, and the read ends.
            if (poll(&wake, 1, paceMs_) != 0) return false;
        }
    }
    req.body.resize(bodyLength);
    return true;
}

// The request is recorded before the handler runs, so WaitForRequests may return while the reply
// is still being made. The handler is copied under mutex_, so SetHandler during a call changes
// only later requests. With no handler the answer is 404.
void HttpTestServer::Serve(int fd) {
    SeenRequest req;
    if (!ReadRequest(fd, req)) return;
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
        seen_.push_back(req);
    }
    seenCv_.notify_all();
    const Reply reply = handler ? handler(req) : canned::Status(404);
    if (reply.kind == Reply::Kind::Silence) {
        // Until the client gives up (closes) or Stop() begins.
        char buf[4096];
        while (WaitReadable(fd, -1) && recv(fd, buf, sizeof buf, 0) > 0) {
        }
        return;
    }
    SendReply(fd, reply);
    // The half-close sends end of stream right after the reply, which a client needs to find the
    // end of a body that has no Content-Length.
    shutdown(fd, SHUT_WR);
}

void HttpTestServer::SendReply(int fd, const Reply& reply) {
    if (reply.kind == Reply::Kind::Raw) {
        SendAll(fd, reply.body);
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? std::string(Phrase(reply.status)) : reply.reason) + "\r\n";
    for (const auto& [key, value] : reply.headers)
        head += key + ": " + value + "\r\n";
    // Content-Length is always the full body size, even for CutBody: a 10-byte body cut at 4
    // announces 10 and sends 4. A cutAt past the end sends the whole body.
    if (!reply.noContentLength) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!SendAll(fd, head)) return;
    const std::string_view body(reply.body);
    SendAll(fd, reply.kind == Reply::Kind::CutBody ? body.substr(0, reply.cutAt) : body);
}

namespace canned {

// Content-Type is always text/html. Only an empty body with a status of 300 or more is replaced by
// a page, so Status(200) keeps an empty body and Status(404) gets a "404 Not Found" page.
Reply Status(int status, std::string body) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/html");
    if (body.empty() && status >= 300)
        body = "<html><body><h1>" + std::to_string(status) + " " + Phrase(status) + "</h1></body></html>";
    r.body = std::move(body);
    return r;
}

Handler Always(Reply reply) {
    return [reply = std::move(reply)](const SeenRequest&) { return reply; };
}

Handler BasicAuth(std::string user, std::string password, std::string body) {
    const std::string expected = "Basic " + Base64(user + ":" + password);
    return [expected, body = std::move(body)](const SeenRequest& req) {
        if (req.Header("Authorization") == expected) return Status(200, body);
        Reply r = Status(401);
        r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"camera\"");
        return r;
    };
}

// Byte i is (7i + i/256) mod 256: byte 1 is 7, and byte 256 is 1793 mod 256 = 1. Because 7 is odd,
// each aligned 256-byte block holds every byte value, NUL included, exactly once.
std::string PatternBody(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// Uses the standard alphabet with '=' padding. Each three bytes become four characters. One
// leftover byte gives two characters and "==", so "M" becomes "TQ==". Two leftover bytes give
// three characters and "=".
std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += kAlphabet[(v >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace canned
} // namespace qm::test
