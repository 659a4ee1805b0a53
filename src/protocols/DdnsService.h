#pragma once
// Client of the maker's DDNS web service: three GET questions over HTTP, on port 808 of a DDNS host.
//
//   registration status  /func/getremote.asp?id=ACCOUNT
//   account check        /api/checkauth.asp?id=ACCOUNT&pwd=PASSWORD
//   reachability         /api/checkurl.asp?url=http://PUBLIC-ADDRESS/oem.txt
//
// Only the first character of a reply and the text after it matter; the codes after it are
// compared whole and case-sensitive ("0IDS_SERVER_OFFLINE\r\n" is not "0IDS_SERVER_OFFLINE").
//
// Every result keeps "the service did not answer" (no connection, time-out, cut answer) apart from
// every reply, and a reply with an HTTP status other than 2xx (an error page of a web server) counts
// as an unknown reply, never as one of the codes.
//
// The DDNS host comes from the camera, so it is outside input: only a plain host name or a dotted
// IPv4 address is used (letters, digits, "-" and "."), anything else is refused before any request.
// The account, password and public address are outside input too: each parameter value is
// percent-encoded whole, so "&", "#", "%" or blanks in them cannot change the request.
//
// Requests never use a proxy and send no account. Calls block the calling thread for at most the
// time-out; the object holds no state between calls and may be used from several threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::ddns {

inline constexpr std::uint16_t kServicePort = 808;
inline constexpr int kServiceTimeoutMs = 20000;

// ---- Results ----------------------------------------------------------------------------------------

enum class TRegistrationState {
    BadHost,   // the host was refused: nothing was sent
    NoAnswer,  // the service did not answer
    Online,    // "1" + public address: registered and online
    NoAccount, // "0" + "IDS_SERVER_NOID"
    Offline,   // "0" + "IDS_SERVER_OFFLINE": account known, camera not online
    Unknown,   // any other reply, or an answer with a status other than 2xx
};

struct TRegistration {
    TRegistrationState State = TRegistrationState::NoAnswer;
    // Online: the camera's public address as the service sees it, host and port without scheme
    // (the reply after its first character, as it came).
    std::string PublicAddress;
};

enum class TAccountCheck {
    BadHost,       // the host was refused: nothing was sent
    NoAnswer,      // the service did not answer
    Correct,       // "1": account and password correct (the camera has not registered)
    NoAccount,     // first character + "ERRIDS_SERVER_NOID"
    WrongPassword, // first character + "ERRIDS_SERVER_NOAUTH"
    Unknown,       // any other reply, or an answer with a status other than 2xx
};

enum class TReachability {
    BadHost,  // the host was refused: nothing was sent
    NoAnswer, // the service did not answer
    Open,     // "1": the service fetched the camera's file from outside
    Closed,   // any other reply, or an answer with a status other than 2xx
};

// Short English names, for logs and test output (windows show their own texts).
std::string_view ToString(TRegistrationState state);
std::string_view ToString(TAccountCheck check);
std::string_view ToString(TReachability reach);

// ---- Pure parts -------------------------------------------------------------------------------------

// True for a plain host name or dotted IPv4 address: 1..253 characters of letters, digits, "-" and
// ".", with no empty label (no leading, trailing or doubled "."). No port, user, path or blank.
bool IsServiceHost(std::string_view host);

// Percent-encoding of a query parameter value, only where a byte would change the request: a blank,
// "&", "#", "%", "+", control characters and bytes outside ASCII become "%" + two upper-case hex
// digits; everything else (":", "/", "=", "?") goes as it is, as the service expects it.
std::string EncodeQueryValue(std::string_view value);

// The request URLs, "http://" + host + ":" + port + path with the encoded values; none when the
// host is refused by IsServiceHost.
std::optional<std::string> RegistrationUrl(std::string_view host, std::string_view account,
                                           std::uint16_t port = kServicePort);
std::optional<std::string> AccountCheckUrl(std::string_view host, std::string_view account,
                                           std::string_view password, std::uint16_t port = kServicePort);
// The value of "url" is "http://" + publicAddress + "/oem.txt", encoded as one value.
std::optional<std::string> ReachabilityUrl(std::string_view host, std::string_view publicAddress,
                                           std::uint16_t port = kServicePort);

// The meaning of a reply body that came with a 2xx status. Never NoAnswer or BadHost.
TRegistration DecodeRegistration(std::string_view reply);
TAccountCheck DecodeAccountCheck(std::string_view reply);
TReachability DecodeReachability(std::string_view reply);

// ---- Client -----------------------------------------------------------------------------------------

class TDdnsService {
  public:
    // host: the DDNS host named by the camera. port and timeoutMs are the service's port and the
    // limit of each request (connect and whole exchange); timeoutMs <= 0 means kServiceTimeoutMs.
    explicit TDdnsService(std::string host, std::uint16_t port = kServicePort,
                          int timeoutMs = kServiceTimeoutMs);

    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }
    int TimeoutMs() const { return timeoutMs_; }
    bool HostAccepted() const { return IsServiceHost(host_); }

    TRegistration RegistrationStatus(std::string_view account) const;
    TAccountCheck CheckAccount(std::string_view account, std::string_view password) const;
    // publicAddress: as RegistrationStatus returned it for an online camera.
    TReachability CheckReachable(std::string_view publicAddress) const;

  private:
    std::string host_;
    std::uint16_t port_;
    int timeoutMs_;
};

} // namespace qm::ddns
