// The socket upgrade's state machine in one file, longer than most: each state's send, reply and pause
// limits read in order, as the camera goes through them.
#include "upgrade/SocketUpgrade.h"

#include "discovery/CtpSession.h"
#include "protocols/CancelFlag.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::upgrade {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- Key and requests ------------------------------------------------------------------------------

std::optional<TScrambleKey> ParseScrambleKey(std::string_view hex) {
    // The text must be exactly 16 hex digits, upper or lower case, two per key byte, so "aF"
    // becomes 0xAF. Any other length, or any non-hex character, gives nullopt.
    if (hex.size() != 16) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    TScrambleKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return key;
}

TScrambleKey DefaultScrambleKey() {
    // The built-in key text is parsed without a check, so it must always be valid hex of the right
    // length.
    return *ParseScrambleKey(kDefaultScrambleKeyText);
}

TScrambleKey ScrambleKeyOrDefault(std::string_view hex) {
    // Key text that cannot be parsed falls back silently to the built-in key.
    return ParseScrambleKey(hex).value_or(DefaultScrambleKey());
}

void Scramble(std::span<std::uint8_t> bytes, const TScrambleKey& key) {
    // XOR with the key repeated over the bytes: byte i uses key[i mod key size]. Because XOR
    // undoes itself, the same call also unscrambles.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] ^= key[i % key.size()];
}

namespace {

std::string Head(std::string_view word, std::uint64_t length) {
    // Every request head is a word, a space, the payload length in decimal and CR LF, for example
    // "DATA 4096\r\n".
    return std::string(word) + " " + std::to_string(length) + "\r\n";
}

std::string WithPayload(std::string head, std::span<const std::uint8_t> payload) {
    head.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    return head;
}

} // namespace

std::string EchoRequest() {
    // A fixed CMD request. Its length of 10 matches the ten bytes of "echo hello", which are sent
    // unscrambled.
    return "CMD 10\r\necho hello";
}

std::string FileRequest(std::string_view name, std::uint64_t size) {
    // The FILE payload is the text "name size", and the head counts that text's length: name
    // "a.bin" with size 1234 gives "FILE 10\r\na.bin 1234".
    const std::string text = std::string(name) + " " + std::to_string(size);
    return Head("FILE", text.size()) + text;
}

std::string DataRequest(std::span<const std::uint8_t> scrambled) {
    // The caller must pass bytes that are already scrambled; this only frames them.
    return WithPayload(Head("DATA", scrambled.size()), scrambled);
}

namespace {

// DataRequest of the piece scrambled, written over out so that one string's storage serves every
// chunk of a file; returns the scrambled payload inside out.
std::span<const std::uint8_t> FrameData(std::string& out, std::span<const std::uint8_t> piece,
                                        const TScrambleKey& key) {
    const std::string head = Head("DATA", piece.size()); // a few bytes: held inside the string itself
    out.assign(head);
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    // The span points into out's buffer, so it stays valid only until out is next changed.
    const std::span<std::uint8_t> payload(reinterpret_cast<std::uint8_t*>(out.data()) + head.size(),
                                          piece.size());
    Scramble(payload, key);
    return payload;
}

} // namespace

std::string Md5Request(const std::array<std::uint8_t, 16>& digest) {
    // The MD5 payload is the 16 raw digest bytes, not hex text.
    return WithPayload(Head("MD5", digest.size()), digest);
}

std::string CommandRequest(std::span<const std::uint8_t> text, const TScrambleKey& key) {
    // The command text is copied before scrambling, so the caller's bytes stay as they are.
    std::vector<std::uint8_t> scrambled(text.begin(), text.end());
    Scramble(scrambled, key);
    return WithPayload(Head("CMD", scrambled.size()), scrambled);
}

TReplyKind ClassifyReply(std::string_view line) {
    // Anything that does not start with "REPLY " is garbage, and Request treats garbage like a
    // refusal.
    if (!line.starts_with("REPLY ")) return TReplyKind::Garbage;
    const std::string_view rest = line.substr(6);
    // Only "REPLY OK" exactly is a final success; "REPLY OKAY", for example, counts as refused.
    if (rest == "OK") return TReplyKind::Ok;
    // "REPLY Continue" is 14 characters; the 16th tells whether the camera goes on.
    if (rest.starts_with("Continue") && line.size() >= 16 && line[15] != '0') return TReplyKind::Continue;
    // A Continue whose 16th character is '0', a Continue line too short to have one, and any other
    // text after "REPLY " all count as a refusal.
    return TReplyKind::Refused;
}

// ---- Names -----------------------------------------------------------------------------------------

std::string_view PhaseKey(TUpgradePhase phase) {
    switch (phase) {
    case TUpgradePhase::CheckPackage:
        return "IDS_UPG_CHECK";
    case TUpgradePhase::Login:
        return "IDS_UPG_LOGIN";
    case TUpgradePhase::SwitchMode:
        return "IDS_UPG_SWITCH";
    case TUpgradePhase::WaitUpgradeMode:
        return "IDS_UPG_WAITMODE";
    case TUpgradePhase::Connect:
        return "IDS_UPG_CONNECT";
    case TUpgradePhase::Transfer:
        return "IDS_UPG_TRANSFER";
    case TUpgradePhase::Finish:
        return "IDS_UPG_FINISH";
    case TUpgradePhase::WaitRestart:
        return "IDS_UPG_WAITRESTART";
    case TUpgradePhase::WaitCamera:
        return "IDS_UPG_WAITCAMERA";
    case TUpgradePhase::Done:
        return "IDS_UPG_DONE";
    }
    // Fallback for a value outside the enum.
    return "IDS_UPG_CHECK";
}

std::string_view PhaseText(TUpgradePhase phase) {
    switch (phase) {
    case TUpgradePhase::CheckPackage:
        return "Checking the package...";
    case TUpgradePhase::Login:
        return "Logging in to the camera...";
    case TUpgradePhase::SwitchMode:
        return "Switching the camera to upgrade mode...";
    case TUpgradePhase::WaitUpgradeMode:
        return "Waiting for the camera's upgrade mode...";
    case TUpgradePhase::Connect:
        return "Connecting for the transfer...";
    case TUpgradePhase::Transfer:
        return "Sending the firmware...";
    case TUpgradePhase::Finish:
        return "Finishing the transfer...";
    case TUpgradePhase::WaitRestart:
        return "The camera writes its firmware and restarts...";
    case TUpgradePhase::WaitCamera:
        return "Waiting for the camera to come back...";
    case TUpgradePhase::Done:
        return "Done.";
    }
    // Empty text for a value outside the enum.
    return "";
}

std::string_view ToString(TUpgradeError error) {
    switch (error) {
    case TUpgradeError::None:
        return "None";
    case TUpgradeError::BadPackage:
        return "BadPackage";
    case TUpgradeError::BadHost:
        return "BadHost";
    case TUpgradeError::BadAccount:
        return "BadAccount";
    case TUpgradeError::CreateSocket:
        return "CreateSocket";
    case TUpgradeError::ConnectFailed:
        return "ConnectFailed";
    case TUpgradeError::LoginRefused:
        return "LoginRefused";
    case TUpgradeError::LoginNoAnswer:
        return "LoginNoAnswer";
    case TUpgradeError::SwitchFailed:
        return "SwitchFailed";
    case TUpgradeError::TransferConnect:
        return "TransferConnect";
    case TUpgradeError::EchoFailed:
        return "EchoFailed";
    case TUpgradeError::RecordFailed:
        return "RecordFailed";
    case TUpgradeError::NotBack:
        return "NotBack";
    case TUpgradeError::Cancelled:
        return "Cancelled";
    }
    return "?";
}

std::string_view ToString(TCameraState state) {
    switch (state) {
    case TCameraState::Untouched:
        return "Untouched";
    case TCameraState::InUpgradeMode:
        return "InUpgradeMode";
    case TCameraState::Transferred:
        return "Transferred";
    case TCameraState::Back:
        return "Back";
    }
    return "?";
}

// ---- Sockets ---------------------------------------------------------------------------------------

namespace {

// The session's cancel flag (TCancelFlag) is raised once by Cancel(); every wait polls it too.

enum class TIo { Ok, Timeout, Closed, Error, Cancelled, NoSocket };

// Milliseconds left for poll: 0 once the deadline has passed, and capped at 1 << 30 so a far
// deadline still fits in an int.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits up to ms on the cancel flag alone: false when cancelled.
bool Pause(const TCancelFlag& cancel, milliseconds ms) {
    const auto deadline = Clock::now() + ms;
    for (;;) {
        // A raised flag ends the pause at once. Otherwise the pause sleeps on the flag's
        // descriptor, and a readable descriptor also means cancellation.
        if (cancel.Raised()) return false;
        const int left = MsLeft(deadline);
        if (left == 0) return true;
        pollfd p{cancel.Fd(), POLLIN, 0};
        const int r = ::poll(&p, 1, left);
        if (r > 0) return false;
        // A poll failure other than an interrupt ends the pause as though it had run its full
        // time.
        if (r < 0 && errno != EINTR) return true;
    }
}

// One TCP connection of the session: non-blocking, no-delay, every wait bounded and cancellable.
class TLink {
  public:
    explicit TLink(const TCancelFlag& cancel) : cancel_(cancel) {}
    ~TLink() { Close(); }
    TLink(const TLink&) = delete;
    TLink& operator=(const TLink&) = delete;

    // Connects and waits until the connection is complete (not merely started).
    TIo Connect(const sockaddr_in& to, milliseconds limit) {
        // Any earlier connection and its buffered bytes are dropped first, so one TLink can
        // connect again.
        Close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return TIo::NoSocket;
        // TCP_NODELAY is switched on so that each small request leaves at once instead of waiting
        // to be combined with later data.
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A non-blocking connect seldom completes at once. EINPROGRESS means waiting until the
        // socket is writable, then reading SO_ERROR for the real outcome.
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return TIo::Ok;
        if (errno != EINPROGRESS) return Fail(TIo::Error);
        const TIo waited = WaitFor(POLLOUT, Clock::now() + limit);
        if (waited != TIo::Ok) return Fail(waited);
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return Fail(TIo::Error);
        return TIo::Ok;
    }

    // The whole request within limit. Bytes the camera sent that nobody asked for make it fail:
    // they would be read as the answer to this request.
    TIo Send(std::string_view bytes, milliseconds limit) {
        if (fd_ < 0) return TIo::Closed;
        // Bytes already buffered but not yet read as a reply fail the request in the same way as
        // stray bytes.
        if (!in_.empty()) return TIo::Error;
        if (cancel_.Raised()) return TIo::Cancelled;
        // Stray peeks at the socket without waiting.
        const TIo stray = Stray();
        if (stray != TIo::Ok) return stray;
        const auto deadline = Clock::now() + limit;
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE, and a
            // partial send just moves past the bytes already sent.
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            // The deadline is fixed before the loop, so all waits for room across partial sends
            // share one limit.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const TIo waited = WaitFor(POLLOUT, deadline);
                if (waited != TIo::Ok) return waited;
                continue;
            }
            // Any other send failure, or a send that returns 0, is reported as Closed.
            return TIo::Closed;
        }
        return TIo::Ok;
    }

    // One line ending in CR LF (returned without it), at most maxLine bytes.
    TIo ReadLine(std::string& line, std::size_t maxLine, Clock::time_point deadline) {
        for (;;) {
            const std::size_t end = in_.find("\r\n");
            if (end != std::string::npos) {
                line = in_.substr(0, end);
                in_.erase(0, end + 2);
                // A line longer than maxLine is still taken out of the buffer, then reported as an
                // error.
                return line.size() <= maxLine ? TIo::Ok : TIo::Error;
            }
            // Without a line end, up to maxLine + 1 bytes may wait, so a full-length line can sit
            // with its CR until the LF arrives. With 199, 200 buffered bytes keep waiting and 201
            // fail.
            if (in_.size() > maxLine + 1) return TIo::Error;
            const TIo got = Fill(deadline);
            if (got != TIo::Ok) return got;
        }
    }

    // One whole CTP reply (see CtpSession.h), within the deadline.
    TIo ReadCtpReply(ctp::TCtpReply& reply, Clock::time_point deadline) {
        // Once the peer closes, the buffer is parsed again with closed set, so a reply whose end
        // is marked by the close can still complete. If it is still incomplete, the result is
        // Closed.
        bool closed = false;
        for (;;) {
            std::size_t consumed = 0;
            switch (ctp::ParseReply(in_, closed, reply, consumed)) {
            case ctp::TReplyParse::Complete:
                in_.erase(0, consumed);
                return TIo::Ok;
            case ctp::TReplyParse::Malformed:
                return TIo::Error;
            case ctp::TReplyParse::Incomplete:
                break;
            }
            if (closed) return TIo::Closed;
            const TIo got = Fill(deadline);
            if (got == TIo::Closed)
                closed = true;
            else if (got != TIo::Ok)
                return got;
        }
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        in_.clear();
    }

  private:
    // Every failure in Connect closes the socket, so a half-open descriptor is not used again.
    TIo Fail(TIo why) {
        Close();
        return why;
    }

    // Waits for events on the socket or the cancel flag until the deadline.
    TIo WaitFor(short events, Clock::time_point deadline) {
        for (;;) {
            if (cancel_.Raised()) return TIo::Cancelled;
            pollfd p[2] = {{fd_, events, 0}, {cancel_.Fd(), POLLIN, 0}};
            const int r = ::poll(p, 2, MsLeft(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return TIo::Error;
            // Cancellation wins when the socket and the cancel flag are both reported by the same
            // poll.
            if (p[1].revents) return TIo::Cancelled;
            if (r == 0) return TIo::Timeout;
            return TIo::Ok; // readable, writable, or an error the next call reports
        }
    }

    // Ok when nothing has arrived (without waiting); Error for bytes, Closed for a closed connection.
    TIo Stray() {
        for (;;) {
            char byte;
            // MSG_PEEK leaves the byte in the socket, and the socket is non-blocking, so this
            // never waits.
            const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK);
            if (got > 0) return TIo::Error;
            if (got == 0) return TIo::Closed;
            if (errno == EINTR) continue;
            // EAGAIN means nothing is waiting; any other error is treated as a closed connection.
            return errno == EAGAIN || errno == EWOULDBLOCK ? TIo::Ok : TIo::Closed;
        }
    }

    // Appends what arrives (at least one byte) before the deadline; a deadline in the past still
    // takes bytes that are there already. Waits before it reads: a reply is seldom there already,
    // and a read that finds nothing would cost a call per request.
    TIo Fill(Clock::time_point deadline) {
        for (;;) {
            const TIo waited = WaitFor(POLLIN, deadline);
            if (waited != TIo::Ok) return waited;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0) {
                in_.append(buffer, static_cast<std::size_t>(got));
                return TIo::Ok;
            }
            if (got == 0) return TIo::Closed;
            // Interrupted or empty reads go round again and wait once more, up to the same
            // deadline.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return TIo::Closed;
        }
    }

    const TCancelFlag& cancel_;
    int fd_ = -1;
    // Bytes received but not yet taken as a line or a reply. ReadLine and ReadCtpReply share this
    // buffer on the same connection.
    std::string in_;
};

class TMd5 {
  public:
    // MD5 through OpenSSL's EVP interface; one object hashes one file's data in order.
    TMd5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
    ~TMd5() { EVP_MD_CTX_free(ctx_); }
    TMd5(const TMd5&) = delete;
    TMd5& operator=(const TMd5&) = delete;
    void Add(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
    std::array<std::uint8_t, 16> Finish() {
        std::array<std::uint8_t, 16> digest{};
        unsigned int length = 0;
        // The returned length is not used, because MD5 always gives 16 bytes.
        EVP_DigestFinal_ex(ctx_, digest.data(), &length);
        return digest;
    }

  private:
    EVP_MD_CTX* ctx_;
};

std::string_view IoText(TIo io) {
    switch (io) {
    case TIo::Ok:
        return "ok";
    case TIo::Timeout:
        return "timed out";
    case TIo::Closed:
        return "the connection was closed";
    case TIo::Error:
        return "unexpected bytes from the camera";
    case TIo::Cancelled:
        return "cancelled";
    case TIo::NoSocket:
        return "no socket";
    }
    return "?";
}

} // namespace

// ---- The session -------------------------------------------------------------------------------

struct TUpgradeSession::Impl {
    Impl(std::string path, TUpgradeTarget target, TUpgradeOptions options)
        : path(std::move(path)), target(std::move(target)), options(std::move(options)) {}

    TUpgradeResult Run(const ProgressFn& progressFn);

    // Sends one transfer request and reads its replies up to the final one; why says what failed.
    TIo Request(TLink& link, std::string_view bytes, std::string& why);
    void Report(TUpgradePhase phase, int attempt = 0);

    const std::string path;
    const TUpgradeTarget target;
    const TUpgradeOptions options;
    // Raised by Cancel from any thread; every TLink and Pause of the session watches it.
    TCancelFlag cancel;

    ProgressFn progressFn;
    // One progress record updated in place: Report sets the phase fields, and Run sets bytesTotal
    // and bytesDone.
    TUpgradeProgress progress;

    // The mutex guards finished and result, which the running thread writes and Wait and Result
    // read.
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    TUpgradeResult result;
};

void TUpgradeSession::Impl::Report(TUpgradePhase phase, int attempt) {
    progress.phase = phase;
    progress.phaseKey = PhaseKey(phase);
    progress.attempt = attempt;
    // The callback runs on the thread that runs Run, which after Start is the worker thread.
    if (progressFn) progressFn(progress);
}

TIo TUpgradeSession::Impl::Request(TLink& link, std::string_view bytes, std::string& why) {
    const TUpgradeTimings& t = options.timings;
    // Each request is sent whole within the send limit before any reply is read.
    TIo io = link.Send(bytes, t.send);
    if (io != TIo::Ok) {
        why = "sending: " + std::string(IoText(io));
        return io;
    }
    // A camera that stays busy gets busyLimit in all; each reply line its own limit within it.
    const auto busyEnd = Clock::now() + t.busyLimit;
    for (;;) {
        std::string line;
        // Lines are capped at 199 bytes. For example, with reply at 5 s and busyLimit at 30 s, a
        // camera that sends a Continue line every 4 s is cut off at 30 s, while a silence longer
        // than 5 s fails sooner.
        io = link.ReadLine(line, 199, std::min(busyEnd, Clock::now() + t.reply));
        if (io != TIo::Ok) {
            why = "reply: " + std::string(IoText(io));
            return io;
        }
        switch (ClassifyReply(line)) {
        case TReplyKind::Ok:
            return TIo::Ok;
        // Continue lines are skipped; only REPLY OK ends a request.
        case TReplyKind::Continue:
            continue;
        case TReplyKind::Refused:
        case TReplyKind::Garbage:
            why = "the camera answered \"" + line + "\"";
            return TIo::Error;
        }
    }
}

TUpgradeResult TUpgradeSession::Impl::Run(const ProgressFn& fn) {
    progressFn = fn;
    const TUpgradeTimings& t = options.timings;
    TUpgradeResult r;
    auto fail = [&](TUpgradeError error, std::string detail) {
        // Any failure that comes after Cancel is reported as Cancelled, whichever step noticed it.
        r.error = cancel.Raised() ? TUpgradeError::Cancelled : error;
        r.detail = std::move(detail);
        return r;
    };
    auto cancelled = [&] { return fail(TUpgradeError::Cancelled, "cancelled"); };

    Report(TUpgradePhase::CheckPackage);
    TPackage package;
    r.package = ReadPackage(path, package);
    if (!r.package.Ok()) return fail(TUpgradeError::BadPackage, r.package.Reason());
    // Set before any connection, so that every later progress report carries the total.
    progress.bytesTotal = package.FileDataBytes();

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target.port);
    // The port is put into network byte order. Port 0, or a host that is not a dotted IPv4
    // address, stops the upgrade before any connection is made.
    if (target.port == 0 || ::inet_pton(AF_INET, target.host.c_str(), &to.sin_addr) != 1)
        return fail(TUpgradeError::BadHost, "not a dotted IPv4 address: " + target.host);
    const std::string_view user = ctp::TrimText(target.user);
    const std::string_view password = ctp::TrimText(target.password);
    // Both trimmed values must be safe in a CTP request, and the user may not contain ':', because
    // the login body joins the two as "user:password".
    if (!ctp::IsSafeValue(user) || !ctp::IsSafeValue(password) || user.find(':') != std::string_view::npos)
        return fail(TUpgradeError::BadAccount, "the account cannot go into a login request");
    // A Cancel that arrived during the checks stops the upgrade here, before anything is sent.
    if (cancel.Raised()) return cancelled();

    // S1: login, then the switch to upgrade mode.
    {
        Report(TUpgradePhase::Login);
        TLink s1(cancel);
        TIo io = s1.Connect(to, t.connect);
        if (io == TIo::NoSocket) return fail(TUpgradeError::CreateSocket, "no socket");
        if (io != TIo::Ok) return fail(TUpgradeError::ConnectFailed, "connect: " + std::string(IoText(io)));
        // The login body ends with an empty line (CR LF CR LF).
        const std::string body = "-login " + std::string(user) + ":" + std::string(password) + "\r\n\r\n";
        io = s1.Send(ctp::FrameRequest("cfgusr", body), t.send);
        ctp::TCtpReply reply;
        if (io == TIo::Ok) io = s1.ReadCtpReply(reply, Clock::now() + t.reply);
        // A failed send and a missing or broken reply are both reported as LoginNoAnswer.
        if (io != TIo::Ok) return fail(TUpgradeError::LoginNoAnswer, "login: " + std::string(IoText(io)));
        if (!reply.Ok())
            return fail(TUpgradeError::LoginRefused,
                        "login refused with status " + std::to_string(reply.status));

        Report(TUpgradePhase::SwitchMode);
        // The exit command is sent as a raw line, not framed by FrameRequest, but its reply is
        // still read as a CTP reply.
        io = s1.Send("CMD exit CTP/1.0\r\n", t.send);
        if (io == TIo::Ok) io = s1.ReadCtpReply(reply, Clock::now() + t.reply);
        if (io != TIo::Ok) return fail(TUpgradeError::SwitchFailed, "exit: " + std::string(IoText(io)));
        if (!reply.Ok())
            return fail(TUpgradeError::SwitchFailed,
                        "exit refused with status " + std::to_string(reply.status));
        // From here on, a failure leaves the camera in upgrade mode, and the camera field of the
        // result says so.
        r.camera = TCameraState::InUpgradeMode;
    }

    Report(TUpgradePhase::WaitUpgradeMode);
    // The camera gets modeSwitch to change modes before the second connection is tried; only
    // Cancel cuts this pause short.
    if (!Pause(cancel, t.modeSwitch)) return cancelled();

    // S2: the transfer.
    {
        Report(TUpgradePhase::Connect);
        TLink s2(cancel);
        TIo io = s2.Connect(to, t.connect);
        if (io == TIo::NoSocket) return fail(TUpgradeError::CreateSocket, "no socket");
        if (io != TIo::Ok) return fail(TUpgradeError::TransferConnect, "connect: " + std::string(IoText(io)));
        std::string why;
        // The echo shows that the transfer service answers before any record is sent.
        if (Request(s2, EchoRequest(), why) != TIo::Ok)
            return fail(TUpgradeError::EchoFailed, "echo: " + why);

        Report(TUpgradePhase::Transfer);
        // One buffer is reused for every DATA request of the whole package.
        std::string request;
        for (std::size_t i = 0; i < package.records.size(); ++i) {
            const TPackageRecord& record = package.records[i];
            auto recordFailed = [&](const std::string& what) {
                // failedRecord holds the index in the package, which also counts the Other records
                // that were skipped.
                r.failedRecord = static_cast<int>(i);
                return fail(TUpgradeError::RecordFailed, "record " + std::to_string(i) + ": " + what);
            };
            if (record.type == TRecordType::Other) continue;
            const auto data = package.Data(record);
            if (record.type == TRecordType::Command) {
                if (Request(s2, CommandRequest(data, options.key), why) != TIo::Ok) return recordFailed(why);
                continue;
            }
            if (Request(s2, FileRequest(record.name, data.size()), why) != TIo::Ok)
                return recordFailed("FILE: " + why);
            TMd5 md5;
            for (std::size_t at = 0; at < data.size(); at += kDataChunk) {
                // The data goes in chunks of kDataChunk bytes, with a shorter last chunk: with a
                // chunk size of 4096, a 10000-byte file goes as 4096, 4096 and 1808.
                const auto piece = data.subspan(at, std::min(kDataChunk, data.size() - at));
                // The MD5 covers the scrambled bytes as they are sent, not the file's plain bytes.
                // It is taken before the send, while the span into request is still valid.
                md5.Add(FrameData(request, piece, options.key));
                if (Request(s2, request, why) != TIo::Ok) return recordFailed("DATA: " + why);
                // bytesSent counts payload bytes, and only once the camera has accepted the chunk.
                r.bytesSent += piece.size();
                progress.bytesDone = r.bytesSent;
                Report(TUpgradePhase::Transfer);
            }
            // A record is finished only when the camera accepts the MD5 of all its chunks.
            if (Request(s2, Md5Request(md5.Finish()), why) != TIo::Ok) return recordFailed("MD5: " + why);
        }
    }
    // Transferred is set only after the requests of every record have been accepted.
    r.camera = TCameraState::Transferred;

    Report(TUpgradePhase::Finish);
    // Two timed pauses, first afterTransfer and then restart while the camera writes its firmware
    // and reboots; no connection is tried during them.
    if (!Pause(cancel, t.afterTransfer)) return cancelled();
    Report(TUpgradePhase::WaitRestart);
    if (!Pause(cancel, t.restart)) return cancelled();

    // S3: the camera is back once a connection completes and the camera answers on it.
    std::string lastWhy = "no attempt";
    // Each attempt opens a fresh connection and sends a keepalive. A failed connect, a timeout or
    // a reply that is not Ok leads to the next attempt after retryInterval. With returnAttempts at
    // 0 the loop never runs, and the result is NotBack with "no attempt".
    for (int attempt = 1; attempt <= t.returnAttempts; ++attempt) {
        if (attempt > 1 && !Pause(cancel, t.retryInterval)) return cancelled();
        Report(TUpgradePhase::WaitCamera, attempt);
        TLink s3(cancel);
        TIo io = s3.Connect(to, t.connect);
        if (io == TIo::Ok) io = s3.Send(ctp::FrameRequest("keepalive", "\r\n"), t.send);
        ctp::TCtpReply reply;
        if (io == TIo::Ok) io = s3.ReadCtpReply(reply, Clock::now() + t.reply);
        // Only cancellation ends the loop early; every other failure is tried again.
        if (io == TIo::Cancelled) return cancelled();
        if (io == TIo::Ok && reply.Ok()) {
            r.camera = TCameraState::Back;
            Report(TUpgradePhase::Done);
            // After the camera answers, afterReturn still has to pass. A Cancel during that pause
            // makes the result Cancelled, even though the camera field already says Back.
            if (!Pause(cancel, t.afterReturn)) return cancelled();
            r.detail = "the camera is back after attempt " + std::to_string(attempt);
            return r;
        }
        // Only the reason of the last failed attempt is kept for the NotBack detail.
        lastWhy = io == TIo::Ok ? "keepalive answered with status " + std::to_string(reply.status)
                                : std::string(IoText(io));
    }
    return fail(TUpgradeError::NotBack, "the camera did not come back (" + lastWhy + ")");
}

TUpgradeSession::TUpgradeSession(std::string packagePath, TUpgradeTarget target, TUpgradeOptions options)
    : impl_(std::make_unique<Impl>(std::move(packagePath), std::move(target), std::move(options))) {}

TUpgradeSession::~TUpgradeSession() {
    // Destroying the session cancels a running upgrade and waits for its thread to end.
    Cancel();
    if (worker_.joinable()) worker_.join();
}

bool TUpgradeSession::Start(ProgressFn progress, DoneFn done) {
    // A finished thread stays joinable until the destructor joins it, so Start succeeds only once
    // for each session.
    if (worker_.joinable()) return false;
    // The thread captures this; the destructor's join keeps the session alive until the thread
    // ends.
    worker_ = std::thread([this, progress = std::move(progress), done = std::move(done)] {
        const TUpgradeResult result = impl_->Run(progress);
        {
            std::lock_guard lock(impl_->mutex);
            impl_->result = result;
            // The result is stored and waiters are woken before done runs, so Wait can return
            // while done is still running.
            impl_->finished = true;
        }
        impl_->finishedChanged.notify_all();
        if (done) done(result);
    });
    return true;
}

TUpgradeResult TUpgradeSession::Run(ProgressFn progress) {
    // Runs on the calling thread and finishes in the same way as Start's thread, but calls no done
    // callback.
    const TUpgradeResult result = impl_->Run(progress);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->result = result;
        impl_->finished = true;
    }
    impl_->finishedChanged.notify_all();
    return result;
}

void TUpgradeSession::Cancel() {
    // Only raises the flag; the running step notices it at its next wait.
    impl_->cancel.Raise();
}

bool TUpgradeSession::Cancelled() const {
    return impl_->cancel.Raised();
}

bool TUpgradeSession::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    // True once the upgrade has finished, false if timeout passes first.
    return impl_->finishedChanged.wait_for(lock, timeout, [&] { return impl_->finished; });
}

TUpgradeResult TUpgradeSession::Result() const {
    std::lock_guard lock(impl_->mutex);
    // A copy of the result; until the upgrade ends it is a default result.
    return impl_->result;
}

TUpgradeResult UpgradeBySocket(const std::string& packagePath, const TUpgradeTarget& target,
                               const TUpgradeOptions& options, const TUpgradeSession::ProgressFn& progress) {
    // A one-off session run on the calling thread; no caller can reach its Cancel.
    TUpgradeSession session(packagePath, target, options);
    return session.Run(progress);
}

} // namespace qm::upgrade
