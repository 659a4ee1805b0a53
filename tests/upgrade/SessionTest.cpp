// The socket upgrade session against a small fake camera on 127.0.0.1. The fake is written from the
// protocol description (CTP login and "exit" on the first connection, "WORD n\r\n" requests with
// "REPLY ..." lines on the transfer connection, a keepalive once it is back) and checks what it
// receives on its own: the MD5 over the scrambled DATA payloads, and the file bytes unscrambled.

#include "upgrade/SocketUpgrade.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qm::upgrade;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A fake camera thread on the loopback interface stands in for the device while UpgradeBySocket or
// TUpgradeSession runs against it, and each test compares what the fake recorded with what the
// session reports. FakeCamera serves one connection at a time. A connection that opens with "CMD
// <digit>" goes to Transfer, and any other goes to the CTP control loop in Serve; both append to a
// mutex-guarded Seen record that tests read through seen() or WaitFor(). The Misbehave value bends
// the replies toward each failure path, and transferred_ passes a transfer's outcome to later
// connections.
enum class Misbehave {
    None,
    RefuseMd5,    // answers the MD5 request with "REPLY Error md5"
    DropMidFile,  // closes the transfer connection after the second DATA request
    SilentOnData, // reads DATA requests and never answers them
    BusyThenOk,   // "REPLY Continue 1" twice before "REPLY OK" on MD5
    BusyForever,  // "REPLY Continue 1" over and over on MD5
    ContinueZero, // "REPLY Continue 0" on MD5
    NeverBack,    // after the transfer every connection is accepted and closed at once
    LoginSays200, // refuses the login with a reply whose text holds "200"
};

// Owns a listening socket, a wake pipe and one serving thread; everything the thread learns goes
// into seen_ under mutex_.
class FakeCamera {
  public:
    FakeCamera(Misbehave misbehave, TScrambleKey key = DefaultScrambleKey())
        : misbehave_(misbehave), key_(key) {
        // Port 0 is left in addr, so bind takes any free loopback port and getsockname reads it
        // back; parallel fakes cannot collide on a fixed port.
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_, 8);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The read end of this pipe sits in every poll of the thread, so one byte written by the
        // destructor ends both the accept wait and any read wait.
        [[maybe_unused]] int made = pipe(wake_);
        // Started last, once listen_, port_ and wake_ are all set, because Loop reads them at
        // once.
        thread_ = std::thread([this] { Loop(); });
    }
    ~FakeCamera() {
        // stop_ is set before the wake byte, so a poll that returns for any reason afterwards sees
        // it and leaves.
        stop_ = true;
        // The byte is never read back, so the pipe stays readable and every later Readable or Loop
        // poll returns at once.
        [[maybe_unused]] auto n = write(wake_[1], "x", 1);
        thread_.join();
        close(listen_);
        close(wake_[0]);
        close(wake_[1]);
    }

    std::uint16_t port() const { return port_; }

    // Everything the fake observed; returned by value, so a test holds a snapshot that later
    // traffic does not change.
    struct Seen {
        std::vector<std::string> log;       // "login admin:pw", "exit", "CMD 10", "FILE 11", "DATA 1400", ...
        std::map<std::string, Bytes> files; // unscrambled file data by name, checked MD5 only
        std::vector<std::string> commands;  // unscrambled CMD texts after the echo
        int connections = 0;
        int md5Mismatches = 0;
        // Becomes true only when a keepalive arrives after a transfer connection whose echo
        // succeeded.
        bool back = false; // a keepalive was answered after the transfer
    };
    Seen seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits until the log holds an entry that begins with prefix.
    bool WaitFor(std::string_view prefix, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate runs under mutex_ on each notify and at the start, so an entry logged
        // before the call is found immediately.
        return changed_.wait_for(lock, limit, [&] {
            for (const std::string& entry : seen_.log)
                if (entry.starts_with(prefix)) return true;
            return false;
        });
    }

  private:
    // The lock is dropped before notify_all, so a woken WaitFor can take mutex_ without blocking
    // on this thread.
    void Note(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            seen_.log.push_back(std::move(entry));
        }
        changed_.notify_all();
    }

    // Waits for fd; false when the camera stops or 3 s pass without a byte.
    bool Readable(int fd) {
        // Returns false on a 3000 ms silence, on a poll error, or once the wake pipe is readable,
        // so a stuck session can never hold the fake thread past shutdown.
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        return poll(p, 2, 3000) > 0 && !p[1].revents;
    }
    // Appends to the caller's buffer rather than replacing it, because one recv can hold more than
    // one request; a closed peer (recv returns 0) ends reading.
    bool ReadMore(int fd, std::string& in) {
        if (!Readable(fd)) return false;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        in.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // Takes one CRLF-terminated line off the front of in and keeps any bytes after it for the next
    // call, reading more only when no CRLF is buffered yet.
    bool Line(int fd, std::string& in, std::string& line) {
        std::size_t end;
        while ((end = in.find("\r\n")) == std::string::npos)
            if (!ReadMore(fd, in)) return false;
        line = in.substr(0, end);
        in.erase(0, end + 2);
        return true;
    }
    // Takes exactly n bytes for a request body, so a payload holding CRLF bytes is not split as a
    // line.
    bool Exact(int fd, std::string& in, std::size_t n, std::string& out) {
        while (in.size() < n)
            if (!ReadMore(fd, in)) return false;
        out = in.substr(0, n);
        in.erase(0, n);
        return true;
    }
    // MSG_NOSIGNAL turns a send to a peer that already closed into an error return instead of a
    // SIGPIPE that would end the test process.
    void Send(int fd, std::string_view bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Content-Length counts only the body; with the default body "\r\n" the reply is "CTP/1.0 200
    // OK\r\nContent-Length:2\r\n\r\n\r\n".
    static std::string Ctp(int status, const char* reason, std::string body = "\r\n") {
        return "CTP/1.0 " + std::to_string(status) + " " + reason +
               "\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Serves each accepted connection to its end before accepting the next, so the log lists
    // requests in the order they were handled.
    void Loop() {
        for (;;) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[1].revents || stop_) return;
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                std::lock_guard lock(mutex_);
                ++seen_.connections;
            }
            // With NeverBack, once a transfer has succeeded a connection is counted and closed
            // unanswered; with three return attempts the "never back" case expects 2 + 3 = 5
            // connections.
            if (!(misbehave_ == Misbehave::NeverBack && transferred_)) Serve(fd);
            close(fd);
        }
    }

    void Serve(int fd) {
        std::string in;
        // The first read decides the protocol: transfer connections begin with "CMD " and a length
        // digit, control requests with "CMD " and a word.
        if (!ReadMore(fd, in)) return;
        if (in.size() > 4 && in.starts_with("CMD ") && std::isdigit(static_cast<unsigned char>(in[4])))
            return Transfer(fd, in);
        // The control protocol: framed requests, and "exit" as a bare request line.
        for (;;) {
            std::string line;
            if (!Line(fd, in, line)) return;
            if (line == "CMD exit CTP/1.0") {
                Note("exit");
                Send(fd, Ctp(200, "OK"));
                continue;
            }
            std::string header, blank, body;
            // Content-Length: is 15 characters, so substr(15) is the decimal length; any other
            // header shape ends the connection.
            if (!Line(fd, in, header) || !Line(fd, in, blank) || !header.starts_with("Content-Length:") ||
                !Exact(fd, in, std::stoul(header.substr(15)), body))
                return;
            if (line == "CMD cfgusr CTP/1.0") {
                // The body starts with "-login " (7 characters), so " admin" and " pw " from
                // Target must arrive here as "admin:pw" for the login to pass.
                const std::string login = body.substr(7, body.find("\r\n") - 7); // after "-login "
                Note("login " + login);
                if (misbehave_ == Misbehave::LoginSays200)
                    Send(fd, Ctp(401, "Unauthorized", "-error code 200\r\n\r\n"));
                else
                    Send(fd, login == "admin:pw" ? Ctp(200, "OK") : Ctp(401, "Unauthorized"));
            } else if (line == "CMD keepalive CTP/1.0") {
                Note("keepalive");
                {
                    std::lock_guard lock(mutex_);
                    // Records whether the camera counts as back, which is only after a successful
                    // transfer connection; tests compare it with TCameraState::Back.
                    seen_.back = transferred_;
                }
                Send(fd, Ctp(200, "OK"));
            } else {
                Send(fd, Ctp(501, "Not Implemented"));
            }
        }
    }

    // Reads "WORD n\r\n" requests, each followed by exactly n payload bytes, and answers each with
    // one REPLY line, except where a Misbehave mode withholds or multiplies the reply.
    void Transfer(int fd, std::string& in) {
        std::string file;
        Bytes data;
        std::uint64_t expected = 0;
        EVP_MD_CTX* md5 = EVP_MD_CTX_new();
        int dataRequests = 0;
        bool echoed = false;
        for (;;) {
            std::string line, payload;
            if (!Line(fd, in, line)) break;
            const std::size_t blank = line.find(' ');
            const std::string word = line.substr(0, blank);
            // The number after the space is the payload length, e.g. "FILE 12" for "app.bin 3000";
            // a short read or a closed peer ends the transfer.
            if (!Exact(fd, in, std::stoul(line.substr(blank + 1)), payload)) break;
            Note(line);
            Bytes bytes(payload.begin(), payload.end());
            // The first CMD must be the echo; a wrong one gets "REPLY Error" and the next CMD is
            // checked again as an echo.
            if (word == "CMD" && !echoed) {
                echoed = payload == "echo hello";
                Send(fd, echoed ? "REPLY OK\r\n" : "REPLY Error\r\n");
            } else if (word == "CMD") {
                // Applying Scramble with the same key a second time gives back the plain command
                // text, which is what commands records.
                Scramble(bytes, key_);
                std::lock_guard lock(mutex_);
                seen_.commands.emplace_back(bytes.begin(), bytes.end());
                Send(fd, "REPLY OK\r\n");
            } else if (word == "FILE") {
                // The payload is "<name> <size>"; rfind takes the last space, so a name holding
                // spaces still parses.
                const std::size_t sep = payload.rfind(' ');
                file = payload.substr(0, sep);
                expected = std::stoull(payload.substr(sep + 1));
                data.clear();
                // The digest restarts for each FILE, so the MD5 covers only the DATA payloads of
                // that one file.
                EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
                Send(fd, "REPLY OK\r\n");
            } else if (word == "DATA") {
                ++dataRequests;
                // The third DATA request is read and logged, then the connection closes without a
                // reply.
                if (misbehave_ == Misbehave::DropMidFile && dataRequests == 3) break;
                if (misbehave_ == Misbehave::SilentOnData) continue;
                // The digest is taken over the payload as sent, before unscrambling; the stored
                // file bytes are the unscrambled ones.
                EVP_DigestUpdate(md5, bytes.data(), bytes.size());
                Scramble(bytes, key_);
                data.insert(data.end(), bytes.begin(), bytes.end());
                Send(fd, "REPLY OK\r\n");
            } else if (word == "MD5") {
                std::uint8_t digest[16];
                unsigned int length = 0;
                EVP_DigestFinal_ex(md5, digest, &length);
                // A file is kept only when the received digest matches and the byte count equals
                // the size from the FILE request.
                const bool match =
                    payload == std::string(reinterpret_cast<char*>(digest), 16) && data.size() == expected;
                {
                    std::lock_guard lock(mutex_);
                    if (match)
                        seen_.files[file] = data;
                    else
                        ++seen_.md5Mismatches;
                }
                switch (misbehave_) {
                case Misbehave::RefuseMd5:
                    Send(fd, "REPLY Error md5\r\n");
                    break;
                case Misbehave::BusyThenOk:
                    Send(fd, "REPLY Continue 1\r\nREPLY Continue 1\r\nREPLY OK\r\n");
                    break;
                case Misbehave::BusyForever:
                    // A line every 100 ms, each well within the reply limit, until the session leaves.
                    for (pollfd p{fd, POLLIN, 0}; !stop_ && poll(&p, 1, 100) == 0;)
                        Send(fd, "REPLY Continue 1\r\n");
                    break;
                case Misbehave::ContinueZero:
                    Send(fd, "REPLY Continue 0\r\n");
                    break;
                default:
                    Send(fd, match ? "REPLY OK\r\n" : "REPLY Error md5\r\n");
                    break;
                }
            }
        }
        EVP_MD_CTX_free(md5);
        // Only a transfer whose echo succeeded counts, so a rejected echo does not switch on
        // NeverBack handling or set back.
        transferred_ = echoed;
    }

    const Misbehave misbehave_;
    const TScrambleKey key_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> transferred_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Seen seen_;
};

// Writes a package built by BuildPackage to a temporary file for one test and deletes it on
// destruction.
class PackageFile {
  public:
    explicit PackageFile(const std::vector<TPackageEntry>& entries)
        : path_((std::filesystem::temp_directory_path() /
                 ("qm_upg_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".pk2"))
                    .string()) {
        const Bytes bytes = BuildPackage(entries);
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~PackageFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    static inline int counter_ = 0;
    std::string path_;
};

// Bytes that differ from their neighbours and repeat only every 256 positions; i = 9 gives 9 * 31
// + 5 = 284, stored as 28.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + 5);
    return b;
}

// Short pauses: the test is about the order and the outcomes, not the camera's timing.
TUpgradeOptions Quick() {
    TUpgradeOptions o;
    TUpgradeTimings& t = o.timings;
    t.connect = 2s;
    t.send = 2s;
    t.reply = 1s;
    t.busyLimit = 1500ms;
    // The pauses between phases shrink to 1 ms, so a whole upgrade runs in a fraction of a second.
    t.modeSwitch = t.afterTransfer = t.restart = t.afterReturn = 1ms;
    t.retryInterval = 10ms;
    t.returnAttempts = 3;
    return o;
}

// The spaces around the user and the default password check that the session trims the account
// before the login.
TUpgradeTarget Target(const FakeCamera& camera, std::string password = " pw ") {
    return {"127.0.0.1", camera.port(), " admin", std::move(password)};
}

// Three records: one FILE of 3000 bytes, one "CMD " whose four-letter type ends in a space, and
// one XTRA that the first test expects never to be sent.
const std::vector<TPackageEntry> kPackage = {
    {"FILE", "app.bin", Pattern(3000)},
    {"CMD ", "", Bytes{'s', 'y', 'n', 'c'}},
    {"XTRA", "", Bytes{1, 2, 3}},
};

TEST(SocketUpgrade, TransfersThePackageAndWaitsForTheCamera) {
    FakeCamera camera(Misbehave::None);
    const PackageFile package(kPackage);
    std::vector<TUpgradeProgress> progress;
    const TUpgradeResult r = UpgradeBySocket(package.path(), Target(camera), Quick(),
                                             [&](const TUpgradeProgress& p) { progress.push_back(p); });
    ASSERT_TRUE(r.Ok()) << ToString(r.error) << ": " << r.detail;
    EXPECT_EQ(r.camera, TCameraState::Back);
    // Counts the 3000 file bytes only; the 4-byte command is not included.
    EXPECT_EQ(r.bytesSent, 3000u);

    const FakeCamera::Seen seen = camera.seen();
    // Login with the trimmed account, the switch, then the transfer in file order; the record of
    // another type is not sent; three DATA requests for 3000 bytes.
    const std::vector<std::string> expected = {"login admin:pw", "exit",      "CMD 10",   "FILE 12",
                                               "DATA 1400",      "DATA 1400", "DATA 200", "MD5 16",
                                               "CMD 4",          "keepalive"};
    EXPECT_EQ(seen.log, expected);
    // One connection for the login and exit, one for the transfer, one for the keepalive after it.
    EXPECT_EQ(seen.connections, 3);
    EXPECT_EQ(seen.md5Mismatches, 0);
    ASSERT_EQ(seen.files.count("app.bin"), 1u);
    EXPECT_EQ(seen.files.at("app.bin"), Pattern(3000)); // unscrambled with the camera's key
    EXPECT_EQ(seen.commands, std::vector<std::string>{"sync"});
    EXPECT_TRUE(seen.back);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().phase, TUpgradePhase::Done);
    EXPECT_EQ(progress.back().bytesDone, 3000u);
    EXPECT_EQ(progress.back().bytesTotal, 3000u);
}

TEST(SocketUpgrade, KeyFromTheSettingScramblesTheSameWay) {
    // 16 hex digits make a key; 13 digits or a non-hex digit give no key, and an unreadable
    // setting falls back to the default.
    const auto key = ParseScrambleKey("00112233445566AA");
    ASSERT_TRUE(key);
    EXPECT_FALSE(ParseScrambleKey("0011223344556"));
    EXPECT_FALSE(ParseScrambleKey("00112233445566xz"));
    EXPECT_EQ(ScrambleKeyOrDefault("nonsense"), DefaultScrambleKey());
    EXPECT_EQ(DefaultScrambleKey()[0], 0x5E);

    // The fake unscrambles with the same parsed key, so the stored file equals Pattern only if the
    // session used options.key.
    FakeCamera camera(Misbehave::None, *key);
    const PackageFile package(kPackage);
    TUpgradeOptions options = Quick();
    options.key = *key;
    ASSERT_TRUE(UpgradeBySocket(package.path(), Target(camera), options).Ok());
    EXPECT_EQ(camera.seen().files.at("app.bin"), Pattern(3000));
}

TEST(SocketUpgrade, ReplyLines) {
    const struct {
        const char* line;
        TReplyKind kind;
    } cases[] = {
        {"REPLY OK", TReplyKind::Ok},
        {"REPLY Continue 1", TReplyKind::Continue},
        {"REPLY Continue 0", TReplyKind::Refused},
        {"REPLY Continue", TReplyKind::Refused},
        {"REPLY Error md5", TReplyKind::Refused},
        {"REPLY OKAY", TReplyKind::Refused},
        {"CTP/1.0 200 OK", TReplyKind::Garbage},
        {"", TReplyKind::Garbage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyReply(c.line), c.kind) << c.line;
}

// Every failure ends in a clear result, within the bounded waits, and says where the camera stands.
TEST(SocketUpgrade, FailuresAreReportedTruthfully) {
    const struct {
        const char* what;
        Misbehave misbehave;
        std::string password;
        TUpgradeError error;
        TCameraState state;
        int connections;
    } cases[] = {
        {"wrong password", Misbehave::None, "bad", TUpgradeError::LoginRefused, TCameraState::Untouched, 1},
        {"refusal that mentions 200", Misbehave::LoginSays200, "pw", TUpgradeError::LoginRefused,
         TCameraState::Untouched, 1},
        {"MD5 refused", Misbehave::RefuseMd5, "pw", TUpgradeError::RecordFailed, TCameraState::InUpgradeMode,
         2},
        {"drop mid-transfer", Misbehave::DropMidFile, "pw", TUpgradeError::RecordFailed,
         TCameraState::InUpgradeMode, 2},
        {"silent camera", Misbehave::SilentOnData, "pw", TUpgradeError::RecordFailed,
         TCameraState::InUpgradeMode, 2},
        {"busy forever", Misbehave::BusyForever, "pw", TUpgradeError::RecordFailed,
         TCameraState::InUpgradeMode, 2},
        {"continue 0", Misbehave::ContinueZero, "pw", TUpgradeError::RecordFailed,
         TCameraState::InUpgradeMode, 2},
        // Connections are accepted and closed at once: a completed connect alone is not "back".
        {"never back", Misbehave::NeverBack, "pw", TUpgradeError::NotBack, TCameraState::Transferred, 5},
        {"busy, then done", Misbehave::BusyThenOk, "pw", TUpgradeError::None, TCameraState::Back, 3},
    };
    const PackageFile package(kPackage);
    // A fresh fake per case, so the connection count and log start from zero each time.
    for (const auto& c : cases) {
        FakeCamera camera(c.misbehave);
        const TUpgradeResult r = UpgradeBySocket(package.path(), Target(camera, c.password), Quick());
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.detail;
        EXPECT_EQ(r.camera, c.state) << c.what;
        // 1 connection means the login failed, 2 means the transfer connection ended without a
        // keepalive, 3 a full run.
        EXPECT_EQ(camera.seen().connections, c.connections) << c.what;
        if (c.error == TUpgradeError::RecordFailed) {
            // The FILE record is the first in kPackage, so each record failure is expected at
            // index 0.
            EXPECT_EQ(r.failedRecord, 0) << c.what;
        }
        EXPECT_EQ(camera.seen().back, c.state == TCameraState::Back) << c.what;
    }
}

TEST(SocketUpgrade, NothingIsSentForABadPackageHostOrAccount) {
    FakeCamera camera(Misbehave::None);
    const PackageFile good(kPackage);
    // A copy with the last two bytes cut off, so the package is rejected while reading it.
    const std::string damaged = good.path() + ".cut";
    {
        std::ifstream in(good.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(damaged, std::ios::binary) << bytes.substr(0, bytes.size() - 2);
    }
    const struct {
        const char* what;
        std::string path;
        TUpgradeTarget target;
        TUpgradeError error;
    } cases[] = {
        {"truncated package", damaged, Target(camera), TUpgradeError::BadPackage},
        {"missing package", "/nonexistent/x.pk2", Target(camera), TUpgradeError::BadPackage},
        {"host name", good.path(), {"localhost", camera.port(), "admin", "pw"}, TUpgradeError::BadHost},
        {"line break in password",
         good.path(),
         {"127.0.0.1", camera.port(), "admin", "p\r\nw"},
         TUpgradeError::BadAccount},
        {"colon in user",
         good.path(),
         {"127.0.0.1", camera.port(), "ad:min", "pw"},
         TUpgradeError::BadAccount},
    };
    for (const auto& c : cases) {
        const TUpgradeResult r = UpgradeBySocket(c.path, c.target, Quick());
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.detail;
        EXPECT_EQ(r.camera, TCameraState::Untouched) << c.what;
    }
    // No case may open a connection: package, host and account are all checked before the camera
    // is contacted.
    EXPECT_EQ(camera.seen().connections, 0);
    std::remove(damaged.c_str());

    // The damaged file was just removed, so this run reports a package that cannot be read rather
    // than a truncated one.
    const TUpgradeResult cut = UpgradeBySocket(damaged, Target(camera), Quick());
    EXPECT_EQ(cut.package.error, TPackageError::CannotRead);
}

TEST(SocketUpgrade, CancelEndsAWaitAtOnce) {
    FakeCamera camera(Misbehave::SilentOnData);
    const PackageFile package(kPackage);
    TUpgradeOptions options = Quick();
    // With SilentOnData no reply ever arrives, so only Cancel can end the wait here.
    options.timings.reply = 10min; // only Cancel() can end the wait for the DATA reply
    TUpgradeSession session(package.path(), Target(camera), options);
    std::atomic<int> doneCalls{0};
    ASSERT_TRUE(session.Start({}, [&](const TUpgradeResult&) { ++doneCalls; }));
    // Logged before the silent skip, so the session is known to be waiting for its first DATA
    // reply.
    ASSERT_TRUE(camera.WaitFor("DATA", 10s));
    session.Cancel();
    ASSERT_TRUE(session.Wait(10s));
    const TUpgradeResult r = session.Result();
    EXPECT_EQ(r.error, TUpgradeError::Cancelled);
    EXPECT_EQ(r.camera, TCameraState::InUpgradeMode);
    EXPECT_TRUE(session.Cancelled());

    // A cancelled session that has not started sends nothing.
    TUpgradeSession early(package.path(), Target(camera), Quick());
    early.Cancel();
    EXPECT_EQ(early.Run().error, TUpgradeError::Cancelled);
    // Still the two connections of the first session: the early one was cancelled before Run and
    // connected nowhere.
    EXPECT_EQ(camera.seen().connections, 2);
}

TEST(SocketUpgrade, EmptyPackageStillSwitchesAndWaits) {
    FakeCamera camera(Misbehave::None);
    const PackageFile package({});
    const TUpgradeResult r = UpgradeBySocket(package.path(), Target(camera), Quick());
    ASSERT_TRUE(r.Ok()) << r.detail;
    // With no records the transfer connection carries only the echo, and the session still waits
    // for the camera to answer a keepalive.
    const std::vector<std::string> expected = {"login admin:pw", "exit", "CMD 10", "keepalive"};
    EXPECT_EQ(camera.seen().log, expected);
}

TEST(SocketUpgrade, RequestsAreFramedAsTheCameraReadsThem) {
    // "CMD 10\r\n" is 8 bytes, plus the 10 bytes of "echo hello" makes 18.
    EXPECT_EQ(EchoRequest(), "CMD 10\r\necho hello");
    EXPECT_EQ(EchoRequest().size(), 18u);
    // "fw.bin 3000" is 11 bytes, hence "FILE 11".
    EXPECT_EQ(FileRequest("fw.bin", 3000), "FILE 11\r\nfw.bin 3000");
    std::array<std::uint8_t, 16> digest{};
    digest.fill(0xAB);
    // "MD5 16\r\n" is 8 bytes, plus the 16 raw digest bytes makes 24.
    EXPECT_EQ(Md5Request(digest).size(), 24u);
    const Bytes text = {'a', 'b'};
    // 'a' ^ 0x5E, 'b' ^ 0x27.
    EXPECT_EQ(CommandRequest(text, DefaultScrambleKey()),
              std::string("CMD 2\r\n") + char('a' ^ 0x5E) + char('b' ^ 0x27));
}

} // namespace
