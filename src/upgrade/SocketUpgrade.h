#pragma once
// The CTP family's socket firmware upgrade. The camera takes a PK2 package (UpgradePackage.h) over
// raw TCP on its HTTP port in three connections:
//
//   S1  control session: "cfgusr" login (the camera's reply must have status 200), then
//       "CMD exit CTP/1.0\r\n" (no header, no body), which switches the camera to its upgrade mode.
//   S2  after a pause: the transfer. Each request is a text line "<WORD> <n>\r\n" and n payload bytes,
//       answered by the camera before the next one goes out:
//         "CMD 10\r\necho hello"               opens the transfer (payload not scrambled)
//         "FILE k\r\n" name " " D               starts a file of D bytes (k: length of the text)
//         "DATA c\r\n" c bytes, scrambled       at most 1400 bytes of the file at a time
//         "MD5 16\r\n" 16 bytes                 MD5 of the scrambled DATA payloads of the file
//         "CMD L\r\n" L bytes, scrambled        a command record
//       Replies are lines ending in CR LF: "REPLY OK" accepts the request; "REPLY Continue" with a
//       16th character other than "0" means "busy, another reply follows" (e.g. while the camera
//       writes its flash); anything else refuses it. Scrambling: byte i of a payload XOR key[i % 8].
//   S3  after the camera's restart: attempts to connect, some time apart; the camera is back once a
//       connection completes and the camera answers a "keepalive" with status 200 on it.
//
// TUpgradeSession runs this on a worker thread of its own (or on the caller's thread with Run()),
// reports progress through a callback, and can be cancelled from any thread: every wait (connect,
// send, reply, pause) has a limit and ends at once on Cancel().

#include "upgrade/UpgradePackage.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace qm::upgrade {

// ---- Scrambling key ------------------------------------------------------------------------------

using TScrambleKey = std::array<std::uint8_t, 8>;

// The key the cameras ship with, as 16 hex digits (first byte 0x5E).
inline constexpr std::string_view kDefaultScrambleKeyText = "5e27c9148a63f03d";
// Where the program's option file keeps another key: section and key of "option.ini".
inline constexpr std::string_view kScrambleKeySection = "Upgrade";
inline constexpr std::string_view kScrambleKeyName = "ctpkey";

// 16 hex digits (either case, nothing else) as a key; none for any other text.
std::optional<TScrambleKey> ParseScrambleKey(std::string_view hex);
TScrambleKey DefaultScrambleKey();
// The key of the option file's text, or the default key when the text is empty or not a key.
TScrambleKey ScrambleKeyOrDefault(std::string_view hex);

// In place: byte i ^= key[i % 8].
void Scramble(std::span<std::uint8_t> bytes, const TScrambleKey& key);

// ---- Requests of the transfer (pure) -------------------------------------------------------------

// "CMD 10\r\necho hello".
std::string EchoRequest();
// "FILE k\r\n" + name + " " + size.
std::string FileRequest(std::string_view name, std::uint64_t size);
// "DATA c\r\n" + the c payload bytes (already scrambled).
std::string DataRequest(std::span<const std::uint8_t> scrambled);
// "MD5 16\r\n" + the 16 digest bytes.
std::string Md5Request(const std::array<std::uint8_t, 16>& digest);
// "CMD L\r\n" + the L text bytes, scrambled.
std::string CommandRequest(std::span<const std::uint8_t> text, const TScrambleKey& key);

// Largest DATA payload per request.
inline constexpr std::size_t kDataChunk = 1400;

enum class TReplyKind {
    Ok,       // "REPLY OK"
    Continue, // "REPLY Continue" and a 16th character other than "0": another reply follows
    Refused,  // any other REPLY (a "Continue" whose 16th character is "0" included)
    Garbage,  // not a REPLY line
};
// One reply line, without its CR LF.
TReplyKind ClassifyReply(std::string_view line);

// ---- The session ---------------------------------------------------------------------------------

struct TUpgradeTarget {
    std::string host;        // dotted IPv4 address of the camera
    std::uint16_t port = 80; // its HTTP port
    std::string user;        // camera account; surrounding blanks are trimmed
    std::string password;
};

// Every pause and every limit. The defaults are the camera's own timing; tests shorten them.
struct TUpgradeTimings {
    std::chrono::milliseconds connect{5000};        // a TCP connect to complete
    std::chrono::milliseconds send{8000};           // a request to be taken by the socket
    std::chrono::milliseconds reply{8000};          // each reply (S1 reply, S2 reply line)
    std::chrono::milliseconds busyLimit{120000};    // all "Continue" replies to one request together
    std::chrono::milliseconds modeSwitch{5000};     // after S1, before S2
    std::chrono::milliseconds afterTransfer{5000};  // after S2 is closed
    std::chrono::milliseconds restart{40000};       // the camera writes its firmware and restarts
    std::chrono::milliseconds retryInterval{10000}; // between the return checks
    int returnAttempts = 10;                        // return checks (S3) at most
    std::chrono::milliseconds afterReturn{5000};    // after the camera is back
};

enum class TUpgradePhase {
    CheckPackage,
    Login,      // S1: connect and log in
    SwitchMode, // S1: "exit"
    WaitUpgradeMode,
    Connect,     // S2: connect and echo
    Transfer,    // S2: the records
    Finish,      // pause after the transfer
    WaitRestart, // the camera writes its firmware
    WaitCamera,  // S3 attempts
    Done,
};

// Message key of a phase for the window's language files ("IDS_UPG_LOGIN", ...), and its English
// text, for a language file that lacks the key.
std::string_view PhaseKey(TUpgradePhase phase);
std::string_view PhaseText(TUpgradePhase phase);

struct TUpgradeProgress {
    TUpgradePhase phase = TUpgradePhase::CheckPackage;
    std::string_view phaseKey;   // PhaseKey(phase)
    std::uint64_t bytesDone = 0; // FILE data bytes the camera accepted so far
    std::uint64_t bytesTotal = 0;
    int attempt = 0; // WaitCamera: 1..returnAttempts
};

enum class TUpgradeError {
    None,
    BadPackage,      // the package failed its check (package says why); nothing was sent
    BadHost,         // the host is not a dotted IPv4 address; nothing was sent
    BadAccount,      // user or password cannot go into the login request (CR, LF, NUL; ":" in user)
    CreateSocket,    // no socket could be created (the system is out of sockets)
    ConnectFailed,   // S1 could not be connected
    LoginRefused,    // the camera answered the login with a status other than 200
    LoginNoAnswer,   // no complete CTP reply to the login in time, or the connection closed
    SwitchFailed,    // "exit" was not answered with status 200
    TransferConnect, // S2 could not be connected
    EchoFailed,      // the camera did not accept the opening "echo"
    RecordFailed,    // a record was refused, not answered in time, or the connection dropped
    NotBack,         // transferred, but the camera did not come back within the attempts
    Cancelled,
};

// Where the camera stands after the session, as far as this side can know.
enum class TCameraState {
    Untouched,     // nothing but possibly a login reached it
    InUpgradeMode, // switched to upgrade mode, the package not (wholly) taken: it may need a power cycle
    Transferred,   // the package was taken; the camera did not show up again
    Back,          // the camera answers again
};

struct TUpgradeResult {
    TUpgradeError error = TUpgradeError::None;
    TCameraState camera = TCameraState::Untouched;
    TPackageCheck package;       // BadPackage: why
    int failedRecord = -1;       // RecordFailed: 0-based record index
    std::uint64_t bytesSent = 0; // FILE data bytes the camera accepted
    std::string detail;          // one English line for logs ("record 2: reply timed out")

    bool Ok() const { return error == TUpgradeError::None; }
};

// Short English name of the code, for logs and test output.
std::string_view ToString(TUpgradeError error);
std::string_view ToString(TCameraState state);

struct TUpgradeOptions {
    TUpgradeTimings timings;
    TScrambleKey key = DefaultScrambleKey();
};

// One upgrade of one camera. Start() runs it on a worker thread; Run() on the calling thread.
// Cancel() and Wait() may be called from any thread. The destructor cancels and joins.
class TUpgradeSession {
  public:
    // Called on the session's thread. Keep it short; it must not call back into the session except
    // Cancel().
    using ProgressFn = std::function<void(const TUpgradeProgress&)>;
    using DoneFn = std::function<void(const TUpgradeResult&)>;

    TUpgradeSession(std::string packagePath, TUpgradeTarget target, TUpgradeOptions options = {});
    ~TUpgradeSession();
    TUpgradeSession(const TUpgradeSession&) = delete;
    TUpgradeSession& operator=(const TUpgradeSession&) = delete;

    // Starts the worker thread; done runs on it last, with the result. False when already started.
    bool Start(ProgressFn progress = {}, DoneFn done = {});
    // The whole upgrade on this thread. Not together with Start().
    TUpgradeResult Run(ProgressFn progress = {});

    // Ends the session as soon as possible: the wait under way ends at once, nothing more is sent,
    // and the result is Cancelled (unless it was already decided).
    void Cancel();
    bool Cancelled() const;

    // Whether the worker finished within timeout; the result is then in Result().
    bool Wait(std::chrono::milliseconds timeout);
    // The result once finished (Run returned or the worker ended); None/Untouched before.
    TUpgradeResult Result() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::thread worker_;
};

// The blocking form: the whole upgrade on the calling thread.
TUpgradeResult UpgradeBySocket(const std::string& packagePath, const TUpgradeTarget& target,
                               const TUpgradeOptions& options = {},
                               const TUpgradeSession::ProgressFn& progress = {});

} // namespace qm::upgrade
