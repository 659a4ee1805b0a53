#pragma once
// The stand-in DDNS web service as an HTTP/1.1 server: one request per connection, answered by
// AnswerRequest and closed. The account file is read again for every request (a file that cannot be
// read leaves the last good accounts in use), so edits show at once.
//
// Every connection is served on its own thread; at most kMaxConnections at once, further ones are
// closed unanswered. A request must arrive whole within kRequestIdleMs of silence and kMaxRequestBytes.
// Stop() wakes every waiting connection, cancels running fetches, and joins all threads.

#include "ddns/DdnsSim.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::ddnssim {

struct ServerOptions {
    std::string listenAddress = "127.0.0.1"; // dotted IPv4 to bind
    std::uint16_t port = 808;                // 0: any free port (see DdnsServer::Port)
    std::string accountsPath;
    int fetchTimeoutMs = 2000; // the reachability fetch of "/oem.txt"
    // Called with one line per request ("GET target -> status body"), from the connection's thread.
    std::function<void(const std::string&)> log;
};

class DdnsServer {
  public:
    static constexpr int kMaxConnections = 64;
    static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
    static constexpr int kRequestIdleMs = 5000;

    explicit DdnsServer(ServerOptions options);
    ~DdnsServer();
    DdnsServer(const DdnsServer&) = delete;
    DdnsServer& operator=(const DdnsServer&) = delete;

    // Reads the account file and starts listening; listening when it returns true. A file with bad
    // lines still starts (see AccountProblems); an unreadable one does not.
    bool Start(std::string* error = nullptr);
    void Stop();

    std::uint16_t Port() const { return port_; }
    const std::string& ListenAddress() const { return options_.listenAddress; }

    // Reads the account file now; false when it cannot be read. The skipped lines of the last read.
    bool ReloadAccounts(std::string* error = nullptr);
    std::vector<std::string> AccountProblems() const;

  private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void AcceptLoop();
    void Serve(int fd);
    std::vector<Account> CurrentAccounts();
    void ReapFinished(bool all);

    ServerOptions options_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    int wakeRead_ = -1; // readable once Stop() began
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    mutable std::mutex accountsMutex_;
    AccountFile accounts_;

    std::mutex connectionsMutex_;
    std::vector<Connection> connections_;
};

} // namespace qm::ddnssim
