#pragma once
// The CTP family's control session: a line-based text protocol over TCP on the camera's HTTP port.
//
// Request:  "CMD " command " CTP/1.0\r\n" "Content-Length:" n "\r\n" "\r\n" body, where the body is
//           option lines "-name value\r\n" followed by one empty line "\r\n", and n counts the body
//           exactly (the blank line before it is not counted).
// Reply:    "CTP/<version> <3-digit status>[ <reason>]\r\n", header lines "Name:value\r\n", an empty
//           line, then a body of exactly the announced "Content-Length" bytes (option lines again).
//           A reply without "Content-Length" ends when the camera closes the connection.
//
// Three layers, each usable alone:
//   - pure framing and decoding (BuildRequest, ParseReply, the Decode* functions): bytes in, values out;
//   - TCTPSocket: one connection, one exchange at a time, replies read until complete within one
//     bounded time-out; a connection that gave a bad, cut or late reply is closed at once, so the
//     rest of such a reply can never be taken for the answer to the next request;
//   - TCtpPool: connections kept per camera ("host|port") and lent out as TCtpSession, which gives
//     its caller sole use of the connection until the session ends. Safe from any thread.
//
// Nothing here shows anything: every operation gives a TCtpStatus.

#include "protocols/CancelFlag.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::ctp {

enum class TCtpStatus {
    Ok,
    BadHost,       // the host is not a dotted IPv4 address
    BadValue,      // a value for the request would break its framing (CR, LF, NUL; ":" in a user name)
    ConnectFailed, // no socket, or the connection was refused or not made in time
    SendFailed,    // the request could not be sent within the send wait
    Timeout,       // the reply was not complete within the reply time-out
    Closed,        // the camera closed the connection before the reply was complete
    BadReply,      // not a CTP reply, a broken head or length, or bytes beyond the announced length
    Refused,       // a well-formed reply whose status is not 200 (wrong account, unknown command...)
    NoData,        // a 200 reply without what the command asks for (no "-status", no access point)
    Cancelled,     // the pool was shut down while the exchange waited
};

// "Ok", "BadHost", ... for messages of tests and logs.
std::string_view StatusName(TCtpStatus s);

struct TCtpTimeouts {
    int sendWaitMs = 1000; // each wait for the socket to take more of the request (and for the connect)
    int replyMs = 60000;   // the whole reply, from the end of sending to its last byte
};

inline constexpr std::size_t kMaxReplyHead = 16 * 1024;
inline constexpr std::size_t kMaxReplyBody = 1024 * 1024;

// ---- Request framing (pure) ----------------------------------------------------------------------

// One option line of a request body: "-" name, then " " value when a value is given ("-list" has none).
struct TCtpOption {
    std::string_view name;
    std::optional<std::string_view> value;
};

// True when text can stand in an option line: no CR, LF or NUL.
bool IsSafeValue(std::string_view text);

// The whole request for command with these option lines. BadValue (out untouched) when the command or
// an option name is not a plain word, or a value is not IsSafeValue.
TCtpStatus BuildRequest(std::string_view command, std::span<const TCtpOption> options, std::string& out);

// The request line, "Content-Length:" with body.size(), the blank line and body as given.
std::string FrameRequest(std::string_view command, std::string_view body);

// Blanks and control characters removed from both ends.
std::string_view TrimText(std::string_view text);

// ---- Replies (pure) ------------------------------------------------------------------------------

struct TCtpReply {
    std::string version; // "CTP/1.0"
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers; // in order, values trimmed
    std::string body;

    bool Ok() const { return status == 200; }
    // The first header of that name, case-insensitive.
    std::optional<std::string_view> Header(std::string_view name) const;
    // The body split at "\r\n", empty lines left out. Views into body.
    std::vector<std::string_view> BodyLines() const;
};

enum class TReplyParse { Incomplete, Complete, Malformed };

// Parses the reply at the start of data, the bytes received so far on a connection. peerClosed: no
// more bytes will come. Complete: reply is filled and consumed is its length in data (bytes after it
// belong to no reply). Malformed as soon as the bytes cannot begin a CTP reply, the head exceeds
// kMaxReplyHead, or the announced length is not a number up to kMaxReplyBody.
TReplyParse ParseReply(std::string_view data, bool peerClosed, TCtpReply& reply, std::size_t& consumed);

// "-name value": the name (without "-") and the trimmed value after the first blank; "-name" alone
// gives an empty value. None when the line does not begin with "-" and a name.
struct TOptionLine {
    std::string_view name;
    std::string_view value;
};
std::optional<TOptionLine> SplitOptionLine(std::string_view line);

// ---- Records of the wireless commands ----------------------------------------------------------

// A CTP camera's wireless interface settings.
struct TDEVWiFi {
    int WifiOn = 0;
    std::string WifiSsid;
    std::string WifiAuthMode;
    std::string WifiEncrypType;
    std::string WifiKey;
    int WifiDhcp = 0;
    bool operator==(const TDEVWiFi&) const = default;
};

// One access point of a scan answer.
struct TWiFi2 {
    std::string Ssid;
    int ScanField3 = 0, ScanField4 = 0, ScanField5 = 0, ScanField6 = 0;
    std::string Signal;
    // Ssid + "(" + Signal + "%)", the text the lists show.
    std::string DisplayText() const;
    bool operator==(const TWiFi2&) const = default;
};

// Decoders of 200 reply bodies.
// The value of the last "-status" line; none when there is none or it is not a decimal number.
std::optional<int> DecodeOrayState(std::string_view body);
// Each line by its option name ("enable", "ssid", "authmode", "encryptype", "key", "dhcpen"); the
// name must match whole, so a key or SSID that contains "-ssid" or "-enable" changes nothing else.
// Numbers that are not numbers read as 0.
TDEVWiFi DecodeWifiConfig(std::string_view body);
// Appends one access point per line "ssid,x,f3,f4,f5,f6,signal"; lines with an empty SSID are skipped.
void DecodeWifiScan(std::string_view body, std::vector<TWiFi2>& list);

// ---- One connection -----------------------------------------------------------------------------

namespace detail {
using TCancel = ::qm::TCancelFlag; // raised once by the pool's end
struct TPoolState;
} // namespace detail

struct TCtpResult {
    TCtpStatus status = TCtpStatus::Closed; // Ok: a whole, well-formed reply (of any status code)
    TCtpReply reply;
    bool Ok() const { return status == TCtpStatus::Ok; }
};

// One TCP connection to one camera. Not thread-safe: one exchange at a time (TCtpSession sees to it
// for pooled connections).
class TCTPSocket {
  public:
    // Starts a non-blocking connect to host:port; the connect completes during the first send wait.
    // None with why = BadHost (not a dotted IPv4 address) or ConnectFailed (no socket, refused at once).
    static std::unique_ptr<TCTPSocket> Open(const std::string& host, std::uint16_t port,
                                            const TCtpTimeouts& timeouts, TCtpStatus* why = nullptr);
    ~TCTPSocket();
    TCTPSocket(const TCTPSocket&) = delete;
    TCTPSocket& operator=(const TCTPSocket&) = delete;

    // Sends request and reads one whole reply. Any status but Ok, and a reply that ends with the
    // connection, leave the connection closed (IsOpen() false): its state is unknown. Before sending,
    // bytes nobody asked for (the tail of an earlier reply) or a closed peer give BadReply or Closed.
    TCtpResult Transact(std::string_view request);

    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }
    const TCtpTimeouts& Timeouts() const { return timeouts_; }

  private:
    friend struct detail::TPoolState;
    TCTPSocket(std::string host, std::uint16_t port, const TCtpTimeouts& timeouts, int fd,
               std::shared_ptr<const detail::TCancel> cancel);
    static std::unique_ptr<TCTPSocket> OpenWith(const std::string& host, std::uint16_t port,
                                                const TCtpTimeouts& timeouts,
                                                std::shared_ptr<const detail::TCancel> cancel,
                                                TCtpStatus* why);
    TCtpStatus CheckIdle();
    TCtpStatus SendAll(std::string_view request);
    TCtpResult ReadReply();
    // Waits for events on the socket; 0 on time-out, -1 on cancel or error.
    int Wait(short events, int timeoutMs);

    std::string host_;
    std::uint16_t port_ = 0;
    TCtpTimeouts timeouts_;
    int fd_ = -1;
    bool connected_ = false; // a send went through: the connect is complete
    std::shared_ptr<const detail::TCancel> cancel_;
};

// ---- The pool -----------------------------------------------------------------------------------

// A connection lent by a TCtpPool, or none (then Status() says why). The holder has sole use of the
// connection; when the session ends (destruction, Reset, move-assignment) a connection that is still
// open goes back to the pool, else it is freed. A session may outlive its pool: its connection is
// then just closed.
class TCtpSession {
  public:
    TCtpSession() = default;
    ~TCtpSession() { Reset(); }
    TCtpSession(TCtpSession&& o) noexcept;
    TCtpSession& operator=(TCtpSession&& o) noexcept;
    TCtpSession(const TCtpSession&) = delete;
    TCtpSession& operator=(const TCtpSession&) = delete;

    explicit operator bool() const { return socket_ != nullptr; }
    TCTPSocket& operator*() const { return *socket_; }
    TCTPSocket* operator->() const { return socket_.get(); }
    TCTPSocket* Get() const { return socket_.get(); }
    // Ok with a connection; why there is none otherwise.
    TCtpStatus Status() const { return status_; }
    // Ends the session now (see above).
    void Reset();

  private:
    friend class TCtpPool;
    TCtpSession(std::unique_ptr<TCTPSocket> socket, std::shared_ptr<detail::TPoolState> pool,
                std::string key);
    explicit TCtpSession(TCtpStatus why) : status_(why) {}

    std::unique_ptr<TCTPSocket> socket_;
    std::shared_ptr<detail::TPoolState> pool_;
    std::string key_;
    TCtpStatus status_ = TCtpStatus::Closed;
};

// Open connections kept per camera, keyed "host|port". The program keeps one for its whole run; its
// end (destructor or Shutdown) cancels every exchange still waiting, joins the restart workers and
// closes every kept connection.
class TCtpPool {
  public:
    // maxIdlePerCamera: connections kept per camera between uses (more callers at once get more
    // connections; the surplus is closed when they end).
    explicit TCtpPool(TCtpTimeouts timeouts = {}, std::size_t maxIdlePerCamera = 2);
    ~TCtpPool();
    TCtpPool(const TCtpPool&) = delete;
    TCtpPool& operator=(const TCtpPool&) = delete;

    // A kept connection to host:port that still answers "keepalive", else a new one (whose connect
    // completes with its first exchange). A camera that is in use by another caller gets a connection
    // of its own. None: BadHost, ConnectFailed, Cancelled.
    TCtpSession GetSession(const std::string& host, std::uint16_t port);
    // Ends the session and closes its connection instead of keeping it (after the camera was told to
    // change its network or restart).
    void ReleaseSession(TCtpSession& session);
    // GetSession and one Transact. The reply of any status code is in the result.
    TCtpResult SendOnPooled(const std::string& host, std::uint16_t port, std::string_view request);
    // Sends "restart" through the pool from a worker thread and returns at once; the camera's answer
    // is ignored. done, when given, runs on the worker with the outcome (it must not shut the pool
    // down). False when the pool is shut down. The worker never outlives the pool: the pool's end
    // cancels the exchange and joins the worker.
    bool RestartCamera(const std::string& host, std::uint16_t port,
                       std::function<void(TCtpStatus)> done = {});

    // Cancels waiting exchanges, joins the workers, closes kept connections; later calls give
    // Cancelled. Called by the destructor.
    void Shutdown();

    // Connections kept between uses, over every camera.
    std::size_t IdleCount() const;
    const TCtpTimeouts& Timeouts() const { return timeouts_; }

  private:
    TCtpTimeouts timeouts_;
    std::shared_ptr<detail::TPoolState> state_;
};

// ---- Commands ------------------------------------------------------------------------------------
// Each sends one request on the connection and checks the reply's status line. BadValue is given
// before anything is sent and leaves the connection as it was.

// "keepalive": Ok on status 200.
TCtpStatus Keepalive(TCTPSocket& socket);
// "cfgusr" with "-login user:password", both trimmed: Ok when the camera accepted the account.
// A user name must not contain ":".
TCtpStatus Login(TCTPSocket& socket, std::string_view user, std::string_view password);
// "getoraystate -list": the camera's DDNS client state. state is 5 whenever the result is not Ok
// (NoData when the "-status" line is missing or not a number).
TCtpStatus GetOrayState(TCTPSocket& socket, int& state);
// "cfgwnic -list": out is reset and filled on Ok.
TCtpStatus GetWifiConfig(TCTPSocket& socket, TDEVWiFi& out);
// "iwlist": appends the access points to list; Ok when list holds at least one afterwards (NoData
// when the camera listed none and list was empty).
TCtpStatus ScanWifiCtp(TCTPSocket& socket, std::vector<TWiFi2>& list);
// "cfgwnic" with "-enable", "-ssid", "-authmode", "-encryptype", "-key" (texts trimmed).
TCtpStatus SetWifiConfig(TCTPSocket& socket, const TDEVWiFi& config);

} // namespace qm::ctp
