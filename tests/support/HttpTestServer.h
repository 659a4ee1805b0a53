#pragma once
// A small real HTTP/1.1 server on loopback for tests of HTTP clients.
//
// Start() binds 127.0.0.1 on a free port and listens before it returns, so a client may connect at
// once. Every connection carries one request and is served on its own thread by the handler, which
// may answer normally or misbehave (silence, a cut body, raw bytes). The server always closes the
// connection after the answer. SetBodyPace makes it a slow reader of request bodies (a camera taking
// a firmware upload). Stop() (also run by the destructor) wakes every waiting connection,
// closes it and joins all threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qm::test {

struct SeenRequest {
    std::string method;                                       // "GET"
    std::string target;                                       // path with query, "/get_params.cgi?x=1"
    std::string version;                                      // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // in order, values trimmed
    std::string body; // by Content-Length (chunked request bodies are not supported)

    // The first header of that name (case-insensitive); empty when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    std::string Path() const; // target without the query
};

struct Reply {
    enum class Kind {
        Answer,  // status line, headers, "Content-Length" (unless noContentLength), body
        Silence, // read the request, never answer; held until the client leaves or Stop()
        CutBody, // announce the whole body's length, send the first cutAt bytes of it, close
        Raw,     // send body as it is (no status line added), close
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string reason; // empty: the usual phrase for status
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool noContentLength = false; // the body then ends when the connection closes
    std::size_t cutAt = 0;
};

// Runs on the connection's thread; several may run at once.
using Handler = std::function<Reply(const SeenRequest&)>;

class HttpTestServer {
  public:
    HttpTestServer() = default;
    explicit HttpTestServer(Handler handler) { Start(std::move(handler)); }
    ~HttpTestServer() { Stop(); }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Listening when it returns true.
    bool Start(Handler handler);
    void Stop();
    void SetHandler(Handler handler);

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string Url(std::string_view path = "/") const;

    // Requests fully read so far, in the order they were read.
    std::vector<SeenRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits until at least n requests were read; false on time-out.
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

    // From now on request bodies are read at most bytes at a time, with interval between the reads,
    // and new connections get a small receive buffer so that the client soon feels it. bytes 0: at once.
    void SetBodyPace(std::size_t bytes, std::chrono::milliseconds interval);
    // Body bytes read so far, of complete requests and of cut ones.
    std::uint64_t BodyBytesRead() const { return bodyBytes_; }
    // Requests whose client closed the connection before the whole body came.
    std::size_t CutRequestCount() const { return cutRequests_; }

  private:
    void AcceptLoop();
    void Serve(int fd);
    bool ReadRequest(int fd, SeenRequest& req);
    bool WaitReadable(int fd, int timeoutMs);
    void SendReply(int fd, const Reply& reply);

    int listenFd_ = -1;
    int wakeRead_ = -1; // readable once Stop() began; wakes every poll
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::atomic<std::size_t> paceBytes_{0};
    std::atomic<int> paceMs_{0};
    std::atomic<std::uint64_t> bodyBytes_{0};
    std::atomic<std::size_t> cutRequests_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable seenCv_;
    Handler handler_;
    std::vector<SeenRequest> seen_;
    std::vector<std::thread> connections_;
};

// Canned handlers and replies.
namespace canned {

// The status with the given body (an HTML-ish page for error codes when body is empty).
Reply Status(int status, std::string body = {});
// Always the same reply.
Handler Always(Reply reply);
// 200 and body when the request carries "Authorization: Basic base64(user:password)", else 401
// with a "WWW-Authenticate" challenge.
Handler BasicAuth(std::string user, std::string password, std::string body);
// Deterministic bytes of length n, every byte value including NUL, for large-body checks.
std::string PatternBody(std::size_t n);
// Base64 written independently of the product code, for checking its headers.
std::string Base64(std::string_view bytes);

} // namespace canned
} // namespace qm::test
