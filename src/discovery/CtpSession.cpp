// The control session in one file, longer than most: framing, the connection pool and every command
// share one connection state and its time-outs; splitting them would scatter that state.
#include "discovery/CtpSession.h"

#include "protocols/ToolsNet.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace qm::ctp {

namespace detail {

// TCancel: raised once by the pool's end; every socket of the pool waits on its descriptor as well,
// so a raised cancel ends any wait at once.

struct TPoolState {
    // maxIdle is a per-key limit on kept connections; with 0 no connection is ever kept.
    TPoolState(const TCtpTimeouts& t, std::size_t maxIdle) : timeouts(t), maxIdle(maxIdle) {}

    // Every socket opened here shares the pool's one cancel, so a single Raise in Shutdown wakes
    // all of their waits at once.
    std::unique_ptr<TCTPSocket> Open(const std::string& host, std::uint16_t port, TCtpStatus* why) {
        return TCTPSocket::OpenWith(host, port, timeouts, cancel, why);
    }
    // A connection back from a session: kept when open and there is room, else freed.
    void GiveBack(const std::string& key, std::unique_ptr<TCTPSocket> socket) {
        // A socket that is not open never touches the lock or the map and is simply freed at the
        // end of the function.
        if (socket->IsOpen()) {
            std::lock_guard lock(mutex);
            auto& kept = idle[key];
            // Once Shutdown has set closed, connections are no longer kept; they are freed here
            // instead, because Shutdown has already taken the idle map away.
            if (!closed && kept.size() < maxIdle) {
                kept.push_back(std::move(socket));
                return;
            }
        }
        // Freed outside the lock.
    }

    const TCtpTimeouts timeouts;
    const std::size_t maxIdle;
    const std::shared_ptr<TCancel> cancel = std::make_shared<TCancel>();

    // finished is set by the worker thread itself, so RestartCamera can tell which threads can be
    // joined without blocking.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::mutex mutex; // guards everything below
    bool closed = false;
    std::unordered_map<std::string, std::vector<std::unique_ptr<TCTPSocket>>> idle;
    // Kept until RestartCamera reaps a finished worker or Shutdown joins every one of them.
    std::list<Worker> workers;
};

} // namespace detail

namespace {

// Used both to check a full status line and, in ParseReply, to reject a reply whose first bytes
// are already wrong.
constexpr std::string_view kProtocol = "CTP/";
// The size of the stack buffer that ReadReply reads into on each recv.
constexpr std::size_t kRecvChunk = 16 * 1024;

// ASCII letters, digits and underscore only. IsWord uses it to keep command and option names free
// of spaces and line breaks that would corrupt the frame.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsWord(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsWordChar(c)) return false;
    return true;
}

bool IsDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Comparison that ignores ASCII case only; bytes outside A–Z must match exactly.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Removes only spaces and tabs. TrimText, by contrast, removes every byte up to 0x20.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The whole trimmed text must be a number: " 42 " gives 42, while "4x", "" and values out of int
// range give none. A leading '-' is accepted.
std::optional<int> ToInt(std::string_view s) {
    s = TrimText(s);
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits on CRLF only, so a lone '\n' stays inside a line. Empty lines are skipped and a final
// piece without CRLF is still passed on: "a\r\n\r\nb" gives "a" and "b".
template <typename F> void ForEachLine(std::string_view text, F&& f) {
    for (;;) {
        std::size_t eol = text.find("\r\n");
        std::string_view line = text.substr(0, eol);
        if (!line.empty()) f(line);
        if (eol == std::string_view::npos) return;
        text.remove_prefix(eol + 2);
    }
}

// "CTP/<digits and dots> <3 digits>[ <reason>]".
bool ParseStatusLine(std::string_view line, TCtpReply& reply) {
    // "CTP/1.0 200 OK" gives version "CTP/1.0", status 200 and reason "OK". "CTP/1.0 2000" is
    // refused because a fourth digit is not a space.
    if (!line.starts_with(kProtocol)) return false;
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    std::string_view version = line.substr(0, sp);
    std::string_view number = version.substr(kProtocol.size());
    if (number.empty()) return false;
    for (char c : number)
        if ((c < '0' || c > '9') && c != '.') return false;
    std::string_view rest = line.substr(sp + 1);
    if (rest.size() < 3 || !IsDigits(rest.substr(0, 3))) return false;
    if (rest.size() > 3 && rest[3] != ' ') return false;
    std::string_view reason = rest.size() > 4 ? rest.substr(4) : std::string_view();
    // The reason may contain tabs but no other control byte.
    for (char c : reason)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
    reply.version = std::string(version);
    reply.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    reply.reason = std::string(reason);
    return true;
}

// Like a word, but hyphens are also allowed, as in "Content-Length".
bool IsHeaderName(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsWordChar(c) && c != '-') return false;
    return true;
}

// Status of a finished exchange for a command: transport failures as they are, else the status line.
TCtpStatus Checked(const TCtpResult& r) {
    // A reply that arrived but whose status line fails reply.Ok() counts as Refused. Any transport
    // status is passed on unchanged.
    if (!r.Ok()) return r.status;
    return r.reply.Ok() ? TCtpStatus::Ok : TCtpStatus::Refused;
}

// A request that cannot be built returns BadValue before any I/O, so the socket is left untouched.
// reply is filled only on Ok.
TCtpStatus Exchange(TCTPSocket& socket, std::string_view command, std::span<const TCtpOption> options,
                    TCtpReply* reply = nullptr) {
    std::string request;
    if (TCtpStatus s = BuildRequest(command, options, request); s != TCtpStatus::Ok) return s;
    TCtpResult r = socket.Transact(request);
    TCtpStatus s = Checked(r);
    if (s == TCtpStatus::Ok && reply) *reply = std::move(r.reply);
    return s;
}

} // namespace

// Gives "?" for any value outside the listed enumerators.
std::string_view StatusName(TCtpStatus s) {
    switch (s) {
    case TCtpStatus::Ok:
        return "Ok";
    case TCtpStatus::BadHost:
        return "BadHost";
    case TCtpStatus::BadValue:
        return "BadValue";
    case TCtpStatus::ConnectFailed:
        return "ConnectFailed";
    case TCtpStatus::SendFailed:
        return "SendFailed";
    case TCtpStatus::Timeout:
        return "Timeout";
    case TCtpStatus::Closed:
        return "Closed";
    case TCtpStatus::BadReply:
        return "BadReply";
    case TCtpStatus::Refused:
        return "Refused";
    case TCtpStatus::NoData:
        return "NoData";
    case TCtpStatus::Cancelled:
        return "Cancelled";
    }
    return "?";
}

// ---- Framing -------------------------------------------------------------------------------------

bool IsSafeValue(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end at it. A
    // value with any CR, LF or NUL could split or end a request line.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos;
}

// The unsigned cast makes bytes 0x80 and above, such as UTF-8 text, count as content, so only
// control bytes and spaces are removed.
std::string_view TrimText(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    return text;
}

// For "keepalive" with no options the body is "\r\n", so the frame is "CMD keepalive
// CTP/1.0\r\nContent-Length:2\r\n\r\n\r\n".
std::string FrameRequest(std::string_view command, std::string_view body) {
    std::string out;
    out.reserve(command.size() + body.size() + 48);
    out += "CMD ";
    out += command;
    out += " CTP/1.0\r\nContent-Length:";
    out += std::to_string(body.size());
    out += "\r\n\r\n";
    out += body;
    return out;
}

// Each option becomes "-name[ value]\r\n" and a blank line ends the body. An option whose value is
// an empty string still gets its space: "-name \r\n". out is written only on success.
TCtpStatus BuildRequest(std::string_view command, std::span<const TCtpOption> options, std::string& out) {
    if (!IsWord(command)) return TCtpStatus::BadValue;
    std::string body;
    for (const TCtpOption& o : options) {
        if (!IsWord(o.name) || (o.value && !IsSafeValue(*o.value))) return TCtpStatus::BadValue;
        body += '-';
        body += o.name;
        if (o.value) {
            body += ' ';
            body += *o.value;
        }
        body += "\r\n";
    }
    body += "\r\n";
    out = FrameRequest(command, body);
    return TCtpStatus::Ok;
}

// ---- Replies -------------------------------------------------------------------------------------

std::optional<std::string_view> TCtpReply::Header(std::string_view name) const {
    // Names are matched without regard to case, and the first match wins when a header repeats.
    for (const auto& [key, value] : headers)
        if (SameText(key, name)) return std::string_view(value);
    return std::nullopt;
}

// The views point into body and are valid only while this reply lives and its body is unchanged.
std::vector<std::string_view> TCtpReply::BodyLines() const {
    std::vector<std::string_view> lines;
    ForEachLine(body, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

// Called again on the whole buffer after every recv. consumed marks where the reply ends, so the
// caller can spot bytes past it. reply is written only on Complete.
TReplyParse ParseReply(std::string_view data, bool peerClosed, TCtpReply& reply, std::size_t& consumed) {
    // Refuse what cannot become a reply as early as possible, so garbage fails at once instead of
    // after the whole time-out.
    std::size_t n = std::min(data.size(), kProtocol.size());
    // Compares as many bytes as have arrived: "CT" is still Incomplete, but "HTTP" is refused at
    // once.
    if (data.substr(0, n) != kProtocol.substr(0, n)) return TReplyParse::Malformed;

    std::size_t lineEnd = data.find("\r\n");
    if (lineEnd == std::string_view::npos)
        return data.size() > kMaxReplyHead ? TReplyParse::Malformed : TReplyParse::Incomplete;
    TCtpReply r;
    if (!ParseStatusLine(data.substr(0, lineEnd), r)) return TReplyParse::Malformed;

    // The search starts at the status line's CRLF, so a reply without headers finds its blank line
    // there and headEnd equals lineEnd. A head found past kMaxReplyHead is always Malformed, since
    // the data already holds more bytes than that.
    std::size_t headEnd = data.find("\r\n\r\n", lineEnd);
    if (headEnd == std::string_view::npos || headEnd + 4 > kMaxReplyHead)
        return data.size() > kMaxReplyHead ? TReplyParse::Malformed : TReplyParse::Incomplete;

    std::optional<std::size_t> length;
    // Each header line needs a colon and a name made of word characters and hyphens. Values are
    // trimmed of blanks, and the headers are kept in order.
    if (headEnd > lineEnd) {
        std::string_view headers = data.substr(lineEnd + 2, headEnd - lineEnd - 2);
        for (;;) {
            std::size_t eol = headers.find("\r\n");
            std::string_view line = headers.substr(0, eol);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return TReplyParse::Malformed;
            std::string_view name = line.substr(0, colon);
            std::string_view value = TrimBlanks(line.substr(colon + 1));
            if (!IsHeaderName(name)) return TReplyParse::Malformed;
            if (SameText(name, "Content-Length")) {
                // At most nine digits, so the value always fits in size_t. A repeated
                // Content-Length must carry the same number.
                if (!IsDigits(value) || value.size() > 9) return TReplyParse::Malformed;
                std::size_t v = 0;
                std::from_chars(value.data(), value.data() + value.size(), v);
                if (v > kMaxReplyBody || (length && *length != v)) return TReplyParse::Malformed;
                length = v;
            }
            r.headers.emplace_back(std::string(name), std::string(value));
            if (eol == std::string_view::npos) break;
            headers.remove_prefix(eol + 2);
        }
    }

    std::size_t bodyStart = headEnd + 4;
    std::size_t available = data.size() - bodyStart;
    std::size_t bodyLength;
    // With a length, any bytes past it are not part of the body and are left for the caller to
    // judge through consumed.
    if (length) {
        if (available < *length) return TReplyParse::Incomplete;
        bodyLength = *length;
    } else {
        // Without a length the body runs to the end of the connection.
        if (available > kMaxReplyBody) return TReplyParse::Malformed;
        if (!peerClosed) return TReplyParse::Incomplete;
        bodyLength = available;
    }
    r.body = std::string(data.substr(bodyStart, bodyLength));
    reply = std::move(r);
    consumed = bodyStart + bodyLength;
    return TReplyParse::Complete;
}

// "-ssid  My Net " gives name "ssid" and value "My Net". "-" alone or "- x" gives none, and a name
// with nothing after it gets an empty value.
std::optional<TOptionLine> SplitOptionLine(std::string_view line) {
    if (line.size() < 2 || line[0] != '-') return std::nullopt;
    std::size_t end = line.find_first_of(" \t", 1);
    TOptionLine o;
    o.name = line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    if (o.name.empty()) return std::nullopt;
    o.value = end == std::string_view::npos ? std::string_view() : TrimText(line.substr(end + 1));
    return o;
}

// ---- Decoders ------------------------------------------------------------------------------------

std::string TWiFi2::DisplayText() const {
    // Gives, for example, "home(80%)" for Ssid "home" and Signal "80".
    return Ssid + "(" + Signal + "%)";
}

std::optional<int> DecodeOrayState(std::string_view body) {
    std::optional<int> state;
    ForEachLine(body, [&](std::string_view line) {
        auto o = SplitOptionLine(line);
        // A later status line with a value that does not parse sets the result back to none.
        if (o && o->name == "status") state = ToInt(o->value); // the last line wins, even when bad
    });
    return state;
}

// Unknown names are ignored, and fields whose names are absent keep TDEVWiFi's defaults. A
// non-numeric enable or dhcpen becomes 0.
TDEVWiFi DecodeWifiConfig(std::string_view body) {
    TDEVWiFi w;
    ForEachLine(body, [&](std::string_view line) {
        auto o = SplitOptionLine(line);
        if (!o) return;
        const std::string_view v = o->value;
        if (o->name == "enable")
            w.WifiOn = ToInt(v).value_or(0);
        else if (o->name == "ssid")
            w.WifiSsid = std::string(v);
        else if (o->name == "authmode")
            w.WifiAuthMode = std::string(v);
        else if (o->name == "encryptype")
            w.WifiEncrypType = std::string(v);
        else if (o->name == "key")
            w.WifiKey = std::string(v);
        else if (o->name == "dhcpen")
            w.WifiDhcp = ToInt(v).value_or(0);
    });
    return w;
}

// Appends to list without clearing it. Each line is split into at most six comma-separated fields;
// missing fields stay empty and read as 0.
void DecodeWifiScan(std::string_view body, std::vector<TWiFi2>& list) {
    ForEachLine(body, [&](std::string_view line) {
        std::string_view fields[6];
        std::string_view rest = line;
        bool haveRest = true;
        for (int i = 0; i < 6; ++i) {
            if (!haveRest) break;
            std::size_t comma = rest.find(',');
            fields[i] = rest.substr(0, comma);
            if (comma == std::string_view::npos)
                haveRest = false;
            else
                rest.remove_prefix(comma + 1);
        }
        if (fields[0].empty()) return;
        TWiFi2 ap;
        ap.Ssid = std::string(fields[0]);
        ap.ScanField3 = ToInt(fields[2]).value_or(0);
        ap.ScanField4 = ToInt(fields[3]).value_or(0);
        ap.ScanField5 = ToInt(fields[4]).value_or(0);
        ap.ScanField6 = ToInt(fields[5]).value_or(0);
        // haveRest still holds only when a sixth comma was found. For "Net,x,1,2,3,4,80" Signal is
        // "80", and a line with fewer commas leaves Signal unset.
        if (haveRest) ap.Signal = std::string(TrimText(rest)); // after the sixth comma
        list.push_back(std::move(ap));
    });
}

// ---- TCTPSocket ----------------------------------------------------------------------------------

TCTPSocket::TCTPSocket(std::string host, std::uint16_t port, const TCtpTimeouts& timeouts, int fd,
                       std::shared_ptr<const detail::TCancel> cancel)
    : host_(std::move(host)), port_(port), timeouts_(timeouts), fd_(fd), cancel_(std::move(cancel)) {}

TCTPSocket::~TCTPSocket() {
    Close();
}

// Can be called more than once; after the first call fd_ is -1, so a later Transact returns Closed
// at once.
void TCTPSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::unique_ptr<TCTPSocket> TCTPSocket::Open(const std::string& host, std::uint16_t port,
                                             const TCtpTimeouts& timeouts, TCtpStatus* why) {
    return OpenWith(host, port, timeouts, nullptr, why);
}

// Only a dotted IPv4 text is accepted; no name lookup is done. The connect is non-blocking, and
// SendAll finishes it when a request first goes out.
std::unique_ptr<TCTPSocket> TCTPSocket::OpenWith(const std::string& host, std::uint16_t port,
                                                 const TCtpTimeouts& timeouts,
                                                 std::shared_ptr<const detail::TCancel> cancel,
                                                 TCtpStatus* why) {
    auto fail = [&](TCtpStatus s) {
        if (why) *why = s;
        return nullptr;
    };
    auto addr = net::IsDottedIPv4(host) ? net::TextToAddr(host) : std::nullopt;
    if (!addr) return fail(TCtpStatus::BadHost);

    // Nagle's delay is turned off just below, so small requests go out at once; a failure of that
    // option is ignored.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(TCtpStatus::ConnectFailed);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, addr->data(), 4);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // EINPROGRESS and EINTR both mean the connect goes on in the background. connected_ is true
    // only when connect succeeded at once.
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        ::close(fd);
        return fail(TCtpStatus::ConnectFailed);
    }
    std::unique_ptr<TCTPSocket> s(new TCTPSocket(host, port, timeouts, fd, std::move(cancel)));
    s->connected_ = rc == 0;
    if (why) *why = TCtpStatus::Ok;
    return s;
}

// Returns -1 on cancel or a poll error, 0 on time-out and 1 when the socket is ready. Error or
// hang-up events on the socket also count as ready, and the following send or recv reports them.
int TCTPSocket::Wait(short events, int timeoutMs) {
    // Without a cancel the second entry has descriptor -1, which poll ignores.
    pollfd fds[2] = {{fd_, events, 0}, {cancel_ ? cancel_->Fd() : -1, POLLIN, 0}};
    for (;;) {
        if (cancel_ && cancel_->Raised()) return -1;
        int n = ::poll(fds, 2, std::max(timeoutMs, 0));
        if (n < 0 && errno == EINTR) continue;
        // Any event on the cancel descriptor ends the wait, even when the socket is ready at the
        // same time.
        if (n < 0 || fds[1].revents != 0) return -1;
        return n == 0 ? 0 : 1;
    }
}

// Runs before a connected socket is reused: readable data left from earlier makes it BadReply, and
// a peer that has closed (recv returns 0) or any other error makes it Closed.
TCtpStatus TCTPSocket::CheckIdle() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return TCtpStatus::Ok;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return TCtpStatus::BadReply; // the tail of some earlier reply: the framing is lost
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return TCtpStatus::Ok;
    return TCtpStatus::Closed;
}

TCtpStatus TCTPSocket::SendAll(std::string_view request) {
    auto cancelled = [&] { return cancel_ && cancel_->Raised(); };
    // The first send finishes the background connect: wait until the socket is writable, then
    // SO_ERROR gives the connect's own result.
    if (!connected_) {
        int w = Wait(POLLOUT, timeouts_.sendWaitMs);
        if (w < 0) return cancelled() ? TCtpStatus::Cancelled : TCtpStatus::ConnectFailed;
        if (w == 0) return TCtpStatus::ConnectFailed;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return TCtpStatus::ConnectFailed;
        connected_ = true;
    }
    // send may take only part of the request, so the loop sends the rest. sendWaitMs limits each
    // wait, not the whole send.
    while (!request.empty()) {
        int w = Wait(POLLOUT, timeouts_.sendWaitMs);
        if (w < 0) return cancelled() ? TCtpStatus::Cancelled : TCtpStatus::SendFailed;
        if (w == 0) return TCtpStatus::SendFailed;
        // MSG_NOSIGNAL makes a closed peer show up as an error instead of raising SIGPIPE.
        ssize_t n = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return TCtpStatus::SendFailed;
        }
        request.remove_prefix(static_cast<std::size_t>(n));
    }
    return TCtpStatus::Ok;
}

TCtpResult TCTPSocket::ReadReply() {
    using Clock = std::chrono::steady_clock;
    // replyMs covers the whole reply from the first wait, however many pieces it arrives in.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.replyMs);
    TCtpResult result;
    std::string data;
    char buf[kRecvChunk];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return {TCtpStatus::Timeout, {}};
        // Round up so that a wait never ends just before the deadline and spins.
        int w = Wait(POLLIN, static_cast<int>(left) + 1);
        if (w < 0) return {cancel_ && cancel_->Raised() ? TCtpStatus::Cancelled : TCtpStatus::Closed, {}};
        if (w == 0) continue; // the deadline check above ends it
        // Every piece is appended to data, and the reply is parsed again from its start.
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return {TCtpStatus::Closed, {}};
        }
        const bool closed = n == 0;
        data.append(buf, static_cast<std::size_t>(n));
        std::size_t consumed = 0;
        switch (ParseReply(data, closed, result.reply, consumed)) {
        case TReplyParse::Malformed:
            return {TCtpStatus::BadReply, {}};
        case TReplyParse::Incomplete:
            // A reply that is still incomplete when the peer closes will never finish.
            if (closed) return {TCtpStatus::Closed, {}};
            break;
        case TReplyParse::Complete:
            // More than the reply announced: the camera's framing is not what we read it as.
            if (consumed != data.size()) return {TCtpStatus::BadReply, {}};
            // fd_ becomes -1 here, so a later Transact on this socket returns Closed without
            // sending.
            if (closed) Close(); // a reply that ended with the connection: nothing more to say on it
            result.status = TCtpStatus::Ok;
            return result;
        }
    }
}

// The order is: cancel check, stale-data check (only once connected), send, then read. Any failure
// closes the socket, so a connection whose framing is in doubt never carries another request.
TCtpResult TCTPSocket::Transact(std::string_view request) {
    if (fd_ < 0) return {TCtpStatus::Closed, {}};
    TCtpResult r;
    r.status = cancel_ && cancel_->Raised() ? TCtpStatus::Cancelled : TCtpStatus::Ok;
    if (r.Ok() && connected_) r.status = CheckIdle();
    if (r.Ok()) r.status = SendAll(request);
    if (r.Ok()) r = ReadReply();
    if (!r.Ok()) Close();
    return r;
}

// ---- Sessions and the pool -----------------------------------------------------------------------

TCtpSession::TCtpSession(std::unique_ptr<TCTPSocket> socket, std::shared_ptr<detail::TPoolState> pool,
                         std::string key)
    : socket_(std::move(socket)), pool_(std::move(pool)), key_(std::move(key)), status_(TCtpStatus::Ok) {}

TCtpSession::TCtpSession(TCtpSession&& o) noexcept
    : socket_(std::move(o.socket_)), pool_(std::move(o.pool_)), key_(std::move(o.key_)), status_(o.status_) {
    // The moved-from session reports Closed, not Ok, so it is never taken for a usable one.
    o.status_ = TCtpStatus::Closed;
}

TCtpSession& TCtpSession::operator=(TCtpSession&& o) noexcept {
    if (this != &o) {
        // Reset first hands this session's own connection to the pool, so it is not lost when it
        // is overwritten.
        Reset();
        socket_ = std::move(o.socket_);
        pool_ = std::move(o.pool_);
        key_ = std::move(o.key_);
        status_ = o.status_;
        o.status_ = TCtpStatus::Closed;
    }
    return *this;
}

// Hands the socket to GiveBack, which keeps it or frees it. An Ok status becomes Closed, while an
// error status is kept for the caller.
void TCtpSession::Reset() {
    if (socket_ && pool_) pool_->GiveBack(key_, std::move(socket_));
    socket_.reset();
    pool_.reset();
    if (status_ == TCtpStatus::Ok) status_ = TCtpStatus::Closed;
}

TCtpPool::TCtpPool(TCtpTimeouts timeouts, std::size_t maxIdlePerCamera)
    : timeouts_(timeouts), state_(std::make_shared<detail::TPoolState>(timeouts, maxIdlePerCamera)) {}

TCtpPool::~TCtpPool() {
    Shutdown();
}

// Under the lock: mark the pool closed and take the workers and idle connections. The cancel is
// raised and the threads are joined outside the lock, because workers call GetSession and
// GiveBack, which need the mutex. A second call finds both lists empty.
void TCtpPool::Shutdown() {
    std::list<detail::TPoolState::Worker> workers;
    std::unordered_map<std::string, std::vector<std::unique_ptr<TCTPSocket>>> idle;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        workers.swap(state_->workers);
        idle.swap(state_->idle);
    }
    state_->cancel->Raise();
    for (auto& w : workers)
        w.thread.join();
    // idle is closed as it goes out of scope.
}

// The total number of kept connections over every host and port.
std::size_t TCtpPool::IdleCount() const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& [key, kept] : state_->idle)
        n += kept.size();
    return n;
}

TCtpSession TCtpPool::GetSession(const std::string& host, std::uint16_t port) {
    if (!net::IsDottedIPv4(host)) return TCtpSession(TCtpStatus::BadHost);
    std::string key = host + "|" + std::to_string(port);
    std::unique_ptr<TCTPSocket> kept;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return TCtpSession(TCtpStatus::Cancelled);
        auto it = state_->idle.find(key);
        if (it != state_->idle.end() && !it->second.empty()) {
            // The most recently kept connection is taken first.
            kept = std::move(it->second.back());
            it->second.pop_back();
        }
    }
    if (kept) {
        // The keepalive check runs outside the lock because it does network I/O.
        if (Keepalive(*kept) == TCtpStatus::Ok) return TCtpSession(std::move(kept), state_, std::move(key));
        kept.reset(); // it failed the check: closed and freed, a new one takes its place
        // When the pool is shutting down, no new connection is opened in place of the one that
        // failed.
        if (state_->cancel->Raised()) return TCtpSession(TCtpStatus::Cancelled);
    }
    TCtpStatus why = TCtpStatus::Ok;
    auto fresh = state_->Open(host, port, &why);
    if (!fresh) return TCtpSession(why);
    return TCtpSession(std::move(fresh), state_, std::move(key));
}

// The connection is closed before Reset hands it over, so its descriptor is released rather than
// kept open for the next GetSession.
void TCtpPool::ReleaseSession(TCtpSession& session) {
    if (session.socket_) session.socket_->Close();
    session.Reset();
}

TCtpResult TCtpPool::SendOnPooled(const std::string& host, std::uint16_t port, std::string_view request) {
    TCtpSession session = GetSession(host, port);
    // When no session could be had, its status is returned with an empty reply.
    if (!session) return {session.Status(), {}};
    return session->Transact(request);
}

// Returns true as soon as the worker is started; the command's status reaches done on the worker
// thread.
bool TCtpPool::RestartCamera(const std::string& host, std::uint16_t port,
                             std::function<void(TCtpStatus)> done) {
    std::list<detail::TPoolState::Worker> finished;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        // Workers that have finished are moved out under the lock and joined after it, so each
        // call clears the threads ended so far without blocking others.
        for (auto it = state_->workers.begin(); it != state_->workers.end();) {
            auto next = std::next(it);
            if (*it->finished) finished.splice(finished.end(), state_->workers, it);
            it = next;
        }
        // The thread starts while the lock is held; its GetSession waits on the same mutex until
        // the worker is recorded, so Shutdown always finds and joins it.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        // The worker uses this pool only through the calls below; Shutdown() joins it before the pool
        // goes, so it never outlives what it touches.
        std::thread t([this, host, port, done = std::move(done), flag] {
            std::string request;
            BuildRequest("restart", {}, request);
            TCtpStatus s = Checked(SendOnPooled(host, port, request));
            if (done) done(s);
            *flag = true;
        });
        // The flag is set only after done has returned, so a worker counted as finished has run
        // its callback.
        state_->workers.push_back({std::move(t), std::move(flag)});
    }
    for (auto& w : finished)
        w.thread.join();
    return true;
}

// ---- Commands ------------------------------------------------------------------------------------

TCtpStatus Keepalive(TCTPSocket& socket) {
    // Sends "keepalive" with no options; GetSession uses it to test a kept connection before
    // giving it out.
    return Exchange(socket, "keepalive", {});
}

// The check for CR, LF and NUL runs before trimming, so "admin\r\n" is refused rather than cut.
// Sends "cfgusr" with the option "-login admin:pw" for user " admin " and password "pw".
TCtpStatus Login(TCTPSocket& socket, std::string_view user, std::string_view password) {
    if (!IsSafeValue(user) || !IsSafeValue(password)) return TCtpStatus::BadValue;
    user = TrimText(user);
    // The camera splits the value at its first ":".
    if (user.find(':') != std::string_view::npos) return TCtpStatus::BadValue;
    // The password may contain ':' because only the user part is checked for it.
    std::string login = std::string(user) + ":" + std::string(TrimText(password));
    const TCtpOption options[] = {{"login", login}};
    return Exchange(socket, "cfgusr", options);
}

TCtpStatus GetOrayState(TCTPSocket& socket, int& state) {
    // state is preset to 5 before any exchange, so the caller sees 5 on every failing path.
    state = 5;
    TCtpReply reply;
    const TCtpOption options[] = {{"list", std::nullopt}};
    if (TCtpStatus s = Exchange(socket, "getoraystate", options, &reply); s != TCtpStatus::Ok) return s;
    auto v = DecodeOrayState(reply.body);
    // NoData when the body has no status line or its last one does not parse.
    if (!v) return TCtpStatus::NoData;
    state = *v;
    return TCtpStatus::Ok;
}

// Sends "cfgwnic -list"; out is replaced only when the exchange succeeds.
TCtpStatus GetWifiConfig(TCTPSocket& socket, TDEVWiFi& out) {
    TCtpReply reply;
    const TCtpOption options[] = {{"list", std::nullopt}};
    if (TCtpStatus s = Exchange(socket, "cfgwnic", options, &reply); s != TCtpStatus::Ok) return s;
    out = DecodeWifiConfig(reply.body);
    return TCtpStatus::Ok;
}

TCtpStatus ScanWifiCtp(TCTPSocket& socket, std::vector<TWiFi2>& list) {
    TCtpReply reply;
    if (TCtpStatus s = Exchange(socket, "iwlist", {}, &reply); s != TCtpStatus::Ok) return s;
    DecodeWifiScan(reply.body, list);
    // The list is appended to, not cleared, so NoData comes only when it is still empty, including
    // any entries it held before.
    return list.empty() ? TCtpStatus::NoData : TCtpStatus::Ok;
}

// Uses the same "cfgwnic" command as GetWifiConfig, but with values. The untrimmed texts are
// checked, and the trimmed ones are sent.
TCtpStatus SetWifiConfig(TCTPSocket& socket, const TDEVWiFi& config) {
    for (const std::string* text :
         {&config.WifiSsid, &config.WifiAuthMode, &config.WifiEncrypType, &config.WifiKey})
        if (!IsSafeValue(*text)) return TCtpStatus::BadValue;
    // enable is a named local because the options hold views into it, and it must live until
    // Exchange returns.
    const std::string enable = std::to_string(config.WifiOn);
    const TCtpOption options[] = {
        {"enable", enable},
        {"ssid", TrimText(config.WifiSsid)},
        {"authmode", TrimText(config.WifiAuthMode)},
        {"encryptype", TrimText(config.WifiEncrypType)},
        {"key", TrimText(config.WifiKey)},
    };
    return Exchange(socket, "cfgwnic", options);
}

} // namespace qm::ctp
