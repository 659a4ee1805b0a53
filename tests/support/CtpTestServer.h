#pragma once
// A fake CTP camera: a real TCP server on loopback that speaks the CTP control protocol.
//
// Start() binds 127.0.0.1 on a free port and listens before it returns. Each connection is served on
// a thread of its own and carries any number of requests, one after the other ("CMD name CTP/1.0",
// "Content-Length:" with or without a blank, a blank line, the body). The handler decides each reply
// and may misbehave: split or trickle it, announce a wrong length, send garbage, stay silent, close in
// the middle. Stop() (also run by the destructor) wakes every wait, closes every connection and joins
// all threads. Pauses the handler asks for end early when Stop() begins.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qm::test {

struct CtpRequest {
    std::string command; // "keepalive"
    std::string version; // "CTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;    // every byte of the request as received
    int connection = 0; // 1 for the first connection accepted, 2 for the next...
    int index = 0;      // 0 for the first request on its connection

    // The value of the first "-name value" body line; none when no line has that option.
    std::optional<std::string> Option(std::string_view name) const;
};

struct CtpReply {
    enum class Kind {
        Answer,        // head and body in one write (after pauseMs)
        Split,         // the status line, then (pauseMs later) the rest of the head and the body
        Slow,          // the whole reply one byte at a time, pauseMs between bytes
        Raw,           // body as it is, no head
        Silence,       // no answer; the connection is held until the client leaves or Stop()
        CloseMidReply, // the head and the first half of the body, then the connection is closed
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string reason = "OK";
    std::string body;                         // for Raw: every byte sent
    std::optional<std::size_t> contentLength; // announced length; body.size() when not given
    bool noContentLength = false;             // no "Content-Length" header at all
    int pauseMs = 0;
    bool closeAfter = false; // close the connection after this reply
    std::string extra;       // unasked bytes sent extraPauseMs after the reply
    int extraPauseMs = 0;

    // The bytes of the head: "CTP/1.0 " status " " reason, "Content-Length:" n, blank line.
    std::string Head() const;
};

// Runs on the connection's thread; several may run at once.
using CtpHandler = std::function<CtpReply(const CtpRequest&)>;

class CtpTestServer {
  public:
    CtpTestServer() = default;
    explicit CtpTestServer(CtpHandler handler) { Start(std::move(handler)); }
    ~CtpTestServer() { Stop(); }
    CtpTestServer(const CtpTestServer&) = delete;
    CtpTestServer& operator=(const CtpTestServer&) = delete;

    bool Start(CtpHandler handler);
    void Stop();
    void SetHandler(CtpHandler handler);

    std::uint16_t Port() const { return port_; }
    static std::string Host() { return "127.0.0.1"; }

    std::vector<CtpRequest> Requests() const;
    std::size_t RequestCount() const;
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Connections accepted so far.
    int ConnectionCount() const;
    // Connections currently open (accepted and not yet closed by either side).
    int OpenConnections() const;
    bool WaitForOpenConnections(int n, std::chrono::milliseconds timeout) const;
    // Waits until the extra bytes of n replies were sent.
    bool WaitForExtras(std::size_t n, std::chrono::milliseconds timeout) const;
    // Closes every open connection, as a camera that drops its clients.
    void DropConnections();

  private:
    void AcceptLoop();
    void Serve(int fd, int connection);
    bool ReadRequest(int fd, std::string& buffer, CtpRequest& req);
    bool WaitReadable(int fd, int timeoutMs) const;
    bool Pause(int ms) const; // false when Stop() began
    bool Send(int fd, std::string_view bytes) const;
    bool SendReply(int fd, const CtpReply& reply);

    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    CtpHandler handler_;
    std::vector<CtpRequest> seen_;
    std::vector<std::thread> connections_;
    std::set<int> openFds_;
    int accepted_ = 0;
    std::size_t extrasSent_ = 0;
};

namespace ctpcanned {

CtpReply Ok(std::string body = "\r\n");
CtpReply Status(int status, std::string reason, std::string body = "\r\n");

// A camera with one account. "keepalive" always answers 200; "cfgusr" checks "-login user:password"
// and logs the connection in (401 otherwise); every other command needs a logged-in connection (401)
// and answers 200 with bodies[command], or 404 for a command not in bodies.
class CtpCamera {
  public:
    CtpCamera(std::string user, std::string password, std::map<std::string, std::string> bodies = {})
        : user_(std::move(user)), password_(std::move(password)), bodies_(std::move(bodies)) {}
    CtpHandler Handler();
    CtpReply Answer(const CtpRequest& req);

  private:
    std::string user_, password_;
    std::map<std::string, std::string> bodies_;
    std::mutex mutex_;
    std::set<int> loggedIn_;
};

} // namespace ctpcanned
} // namespace qm::test
