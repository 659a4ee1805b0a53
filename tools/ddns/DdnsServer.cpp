/*
 * Runs the DDNS service over plain sockets. Start reads the accounts, makes a wake pipe, binds and
 * starts the accept thread. That thread hands each connection to a thread of its own, kept in
 * connections_ with a done flag. Serve reads one request head, checks its request line, and asks
 * AnswerRequest for the answer with freshly read accounts and a reachability fetch. Stop makes the
 * wake pipe readable and sets stopping_, which ends every poll and every fetch; it then joins the
 * threads before closing the descriptors they poll.
 */
#include "ddns/DdnsServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::ddnssim {
namespace {

// A status with no entry here still gets a reason phrase, the word "Status", so the status line
// keeps its three parts.
const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Status";
    }
}

// send may take only part of the data, so the loop repeats on the rest. MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE, and any error or zero-byte send ends the loop
// without a report.
void SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The body length goes in Content-Length and the connection is closed after it, so the client
// knows where the answer ends.
void SendAnswer(int fd, const Answer& answer) {
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
    text += "Content-Type: text/html\r\n";
    text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    text += answer.body;
    SendAll(fd, text);
}

// Closing a socket with unread request bytes resets the connection, and the reset can overtake the
// answer at the client. So the answer is followed by the end of sending, and what the client still
// sends is read and dropped until it closes (bounded in time and bytes).
void LingerBeforeClose(int fd, int wakeFd) {
    // SHUT_WR sends the end of the stream after the answer while the socket can still read.
    shutdown(fd, SHUT_WR);
    std::size_t drained = 0;
    // Ten rounds of at most 100 ms each bound the wait to about a second, and at most 256 KiB is
    // read and dropped.
    for (int round = 0; round < 10 && drained < 256 * 1024; ++round) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // A timeout, a poll error or a readable wake pipe (Stop has begun) ends the wait at once.
        if (poll(fds, 2, 100) <= 0 || fds[1].revents != 0) return;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        drained += static_cast<std::size_t>(n);
    }
}

// Why a request cannot be answered, or none when its line is a GET of an origin-form target.
std::optional<Answer> CheckRequestLine(std::string_view line, std::string_view& target) {
    // Splitting at the first and last space lets the target be checked for inner spaces: "GET /
    // HTTP/1.1" gives first 3 and last 5, so the target is "/". A line with a single space gives
    // first == last and is refused.
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return Answer{400, "bad request"};
    const std::string_view method = line.substr(0, first);
    target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (!version.starts_with("HTTP/1.") || !target.starts_with('/') ||
        target.find(' ') != std::string_view::npos)
        return Answer{400, "bad request"};
    // The method is checked only after the syntax, so a malformed line gets 400 rather than 405.
    if (method != "GET") return Answer{405, "only GET"};
    return std::nullopt;
}

} // namespace

DdnsServer::DdnsServer(ServerOptions options) : options_(std::move(options)) {}

// Stop on a server that never started finds every descriptor at -1 and no thread to join.
DdnsServer::~DdnsServer() {
    Stop();
}

bool DdnsServer::Start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        Stop();
        return false;
    };
    // A second Start first closes what the earlier one opened. Stop leaves stopping_ true, so it
    // must be cleared again before the new threads look at it.
    Stop();
    stopping_ = false;
    // The accounts are read before any socket exists, so an unreadable file fails with nothing
    // listening. ReloadAccounts has already set the error text.
    if (!ReloadAccounts(error)) {
        Stop();
        return false;
    }
    in_addr bindAddress{};
    if (inet_pton(AF_INET, options_.listenAddress.c_str(), &bindAddress) != 1)
        return fail("not a dotted IPv4 address: " + options_.listenAddress);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    // SO_REUSEADDR lets a restart bind the port again while old connections are still in
    // TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = bindAddress;
    addr.sin_port = htons(options_.port);
    socklen_t len = sizeof addr;
    // getsockname after bind gives the port the kernel chose when options_.port is 0.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return fail("cannot listen on " + options_.listenAddress + ":" + std::to_string(options_.port) +
                    ": " + std::strerror(errno));
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void DdnsServer::Stop() {
    stopping_ = true;
    // One byte makes wakeRead_ readable for every poll that watches it: the accept loop, Serve and
    // LingerBeforeClose all see it together.
    if (wakeWrite_ >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = write(wakeWrite_, &b, 1); // never read: stays readable
    }
    // The accept thread is joined first, so no connection can be added after ReapFinished below
    // has emptied the list.
    if (acceptThread_.joinable()) acceptThread_.join();
    // This joins every connection thread, finished or not. Running ones return after seeing the
    // wake pipe, or after their fetch is cancelled through stopping_.
    ReapFinished(true);
    for (int* fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// The file is read and parsed outside the lock and swapped in under it; a failed read leaves
// accounts_ as it was.
bool DdnsServer::ReloadAccounts(std::string* error) {
    std::optional<AccountFile> file = ReadAccountFile(options_.accountsPath, error);
    if (!file) return false;
    std::lock_guard lock(accountsMutex_);
    accounts_ = std::move(*file);
    return true;
}

std::vector<std::string> DdnsServer::AccountProblems() const {
    std::lock_guard lock(accountsMutex_);
    return accounts_.problems;
}

// The result of the reload is ignored, so a read failure serves the last good accounts. A copy is
// returned, so a request keeps one snapshot even if the file changes meanwhile.
std::vector<Account> DdnsServer::CurrentAccounts() {
    ReloadAccounts();
    std::lock_guard lock(accountsMutex_);
    return accounts_.accounts;
}

// Finished entries are moved out under the lock and joined after it is released, so a join never
// blocks AcceptLoop on connectionsMutex_. With all set, running threads are taken as well.
void DdnsServer::ReapFinished(bool all) {
    std::vector<Connection> finished;
    {
        std::lock_guard lock(connectionsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || it->done->load()) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Connection& c : finished)
        c.thread.join();
}

void DdnsServer::AcceptLoop() {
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
        // Reaping before the size check lets finished connections free their slots for this one.
        ReapFinished(false);
        std::lock_guard lock(connectionsMutex_);
        if (connections_.size() >= static_cast<std::size_t>(kMaxConnections)) {
            close(fd);
            continue;
        }
        // The flag is shared between the thread, which sets it after closing fd, and the list
        // entry that ReapFinished reads.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, fd, done] {
                                    Serve(fd);
                                    close(fd);
                                    done->store(true);
                                }),
                                done});
    }
}

void DdnsServer::Serve(int fd) {
    std::string request;
    std::size_t headEnd = std::string::npos;
    // Only the head is read, up to its blank line; any body is left unread for LingerBeforeClose
    // to drop.
    while (headEnd == std::string::npos) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // The timeout applies to each wait for data, so it is the silence between chunks that
        // counts, not the whole request time.
        const int ready = poll(fds, 2, kRequestIdleMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents != 0) return; // silent client, or stopping
        char buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
        headEnd = request.find("\r\n\r\n");
        // A head ended by bare LF lines is accepted too.
        if (headEnd == std::string::npos) headEnd = request.find("\n\n");
        // The size limit applies only while no head end has been found, so the request may pass
        // kMaxRequestBytes by up to one 2048-byte read.
        if (headEnd == std::string::npos && request.size() > kMaxRequestBytes) {
            SendAnswer(fd, {400, "request too large"});
            LingerBeforeClose(fd, wakeRead_);
            return;
        }
    }

    // The head end contains a '\n', so this find always succeeds and the line is the first line
    // without its newline.
    std::string_view line(request.data(), request.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view target;
    Answer answer;
    if (std::optional<Answer> refusal = CheckRequestLine(line, target)) {
        answer = std::move(*refusal);
    } else {
        // The fetch gets &stopping_ as its cancel flag, so Stop aborts a fetch that would
        // otherwise run out its timeout.
        const int fetchTimeoutMs = options_.fetchTimeoutMs;
        const Fetcher fetch = [this, fetchTimeoutMs](const std::string& address) {
            // Only status 200 counts as reachable; a failed or cancelled fetch returns 0.
            return FetchOemStatus(address, fetchTimeoutMs, &stopping_) == 200;
        };
        answer = AnswerRequest(target, CurrentAccounts(), fetch);
    }
    if (options_.log)
        options_.log(std::string(line) + " -> " + std::to_string(answer.status) + " " + answer.body);
    SendAnswer(fd, answer);
    LingerBeforeClose(fd, wakeRead_);
}

} // namespace qm::ddnssim
