#pragma once
// Client of the CGI camera family: HTTP GET requests to the camera's CGI programs, answers of
// "var name=value;" statements, and multipart uploads of firmware and web pages.
//
// Every operation names the camera it acts on (TCgiTarget): the client keeps no "current camera".
// The wireless and DDNS settings read from a camera are cached per camera, keyed by its MAC, and a
// failed read drops that camera's entry. Operations block the calling thread for at most their
// time-out, never show anything, and report what happened in their result. The object may be used
// from several threads; only the caches are shared and they are locked.
//
// Values go into the request URLs as they are, without URL encoding, because the cameras read them
// that way. A value that would change the request's meaning ("&", "#", "?", "%", blanks, control
// characters) is refused with TCgiError::UnsafeValue and no request is sent.

#include "discovery/CgiSearch.h"
#include "discovery/DevInfo.h"
#include "protocols/HttpFetch.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::cgi {

// ---- Answer grammar -------------------------------------------------------------------------------
//
// An answer is a sequence of statements  [var ]NAME=VALUE;  separated by blanks or line breaks.
// NAME is made of letters, digits, "_", "[" and "]". VALUE is either quoted ("..." or '...', with
// the escapes \\ \" \' \n \r \t and \xHH; the quotes are not part of the value) or bare text up to
// the ";" with surrounding blanks removed. A statement that does not follow this form is skipped up
// to the next ";" or line break. Nothing is ever evaluated.

struct TCgiStatement {
    std::string Name;
    std::string Value;
    bool Var = false; // written with the "var" keyword
};

// Every well-formed statement of the answer, in order.
std::vector<TCgiStatement> ParseCgiAnswer(std::string_view answer);

// The value of the first statement whose whole name is name ("wifi_key1" does not match
// "wifi_key1_bits"); none when no statement has that name.
std::optional<std::string> CgiValue(std::string_view answer, std::string_view name);

// The value as a decimal integer with an optional sign; none when missing, not wholly a number or
// out of range.
std::optional<int> CgiInt(std::string_view answer, std::string_view name);

// Whether the text is an answer of a camera CGI program: its first statement, after leading blanks,
// is a well-formed "var" statement. An HTML page, a script page or garbage is not.
bool IsCgiAnswer(std::string_view answer);

// Numeric order of dotted version texts, part by part ("48.10.0.1" after "48.2.0.121"). Each part
// counts by its leading digits (none: 0); missing parts count as 0. -1, 0 or 1.
int CompareVersions(std::string_view a, std::string_view b);

// ---- Records ----------------------------------------------------------------------------------------

// The camera's wireless settings as read from "/get_params.cgi" and written by "/set_wifi.cgi".
struct TCgiWifiParams {
    int WifiEnable = 0;
    std::string WifiSsid;
    int WifiMode = 0;
    int WifiEncrypt = 0;
    int WifiAuthType = 0;
    int WifiDefKey = 0;
    int WifiKeyFormat = 0;
    std::string WifiKey1, WifiKey2, WifiKey3, WifiKey4;
    int WifiKey1Bits = 0, WifiKey2Bits = 0, WifiKey3Bits = 0, WifiKey4Bits = 0;
    std::string WifiWpaPsk;

    bool operator==(const TCgiWifiParams&) const = default;
};

// DdnsStatus of TFactoryDdns.
enum TDdnsStatus : int {
    dsReady = 0,      // index "10", server, port (not 0) and id present
    dsNoIndex = 1,    // the service is not set up
    dsOtherIndex = 2, // index other than "10"
    dsNoServer = 3,   // server or port missing, or port 0
    dsNoId = 4,       // no DDNS id
    dsBadAnswer = 5,  // the account was refused ("Auth Failed", 401, 403) or the answer holds no settings
    dsNoAnswer = 6,   // the request failed (no answer, an error status, or it was not sent)
};

// The camera's settings for the maker's DDNS service, from "/get_factory_param.cgi".
struct TFactoryDdns {
    std::string DdnsIndex;      // "factory_index"
    std::string DdnsServerName; // "factory_server"
    std::string DdnsServerPort; // "factory_port"
    std::string DdnsId;         // "factory_user"
    std::string DdnsIdPassword; // "factory_passwd"
    int DdnsStatus = dsNoAnswer;

    bool operator==(const TFactoryDdns&) const = default;
};

// The status (0..4) that the values themselves give.
int DdnsStatusOf(const TFactoryDdns& ddns);

// One access point of a wireless scan.
struct TWiFiRecord {
    std::string ApSsid;
    std::optional<int> ApMode;     // none: the camera did not say (never the neighbour's value)
    std::optional<int> ApSecurity; // none: the camera did not say; 0 is an open network
    std::string ApSignal;
    std::string ApSignal2;
    std::string ApMac;

    // The list text: ApSsid + "(" + ApSignal + ")".
    std::string DisplayText() const { return ApSsid + "(" + ApSignal + ")"; }
    bool operator==(const TWiFiRecord&) const = default;
};

// ---- Readers of the camera's answers (pure) ----------------------------------------------------------

// The access points of a "/get_wifi_scan_result.cgi" answer, in index order (see ScanWifi); none when
// the answer is not a CGI answer, announces a negative count or has an "ap_" index that is no number.
std::optional<std::vector<TWiFiRecord>> DecodeWifiScanAnswer(std::string_view answer);
// The wireless settings of a "/get_params.cgi" answer (missing values: empty, numbers 0).
TCgiWifiParams DecodeWifiParams(std::string_view answer);
// The DDNS settings of a "/get_factory_param.cgi" answer, with the status their values give.
TFactoryDdns DecodeFactoryDdns(std::string_view answer);

// ---- Targets and results ------------------------------------------------------------------------

// The camera an operation acts on and the account it uses.
struct TCgiTarget {
    std::string Mac;             // key of the per-camera caches; empty: nothing is cached
    std::string IP;              // dotted IPv4
    std::uint16_t HttpPort = 80; // the camera's web port (not 0)
    std::string Version;         // firmware version; empty: asked from the camera before an upgrade
    std::string User;            // camera account; surrounding blanks are trimmed before use
    std::string Password;
    const TCancelFlag* Cancel = nullptr; // raised: the request in progress ends at once (NoAnswer)
};

// False for a value that would end the value, start another parameter or the fragment, or break the
// request line when put into a URL unencoded (blanks, control characters, "&", "#", "?", "%").
bool IsUrlSafe(std::string_view value);

// The target of a found camera with the account to use.
TCgiTarget CgiTarget(const TDevInfo& camera, std::string_view user, std::string_view password);

// "http://" + IP, with ":" + port when the port is not 80.
std::string BaseUrl(const TCgiTarget& target);

enum class TCgiError {
    None,
    BadTarget,     // no dotted IPv4 address or port 0: nothing sent
    UnsafeValue,   // a value cannot go into the URL unencoded (Field names it): nothing sent
    NoFile,        // the upload's file cannot be read: nothing sent
    NoAnswer,      // no complete answer in time: refused, silent, cut, too large or not HTTP
    HttpStatus,    // the camera answered with a status other than 2xx (see HttpStatus)
    AuthFailed,    // the camera answered "Auth Failed"
    BadAnswer,     // a 2xx answer that is not this request's camera answer
    Refused,       // the camera answered but did not take the setting
    RestartFailed, // SetWifi: the settings were taken, the restart request failed
    Cancelled,     // an upload stopped by its progress callback
};

// Short English name of the code, for logs and test output (windows show their own texts).
std::string_view ToString(TCgiError error);

struct TCgiResult {
    TCgiError Error = TCgiError::None;
    long HttpStatus = 0; // status of the last answer; 0 when nothing answered or nothing was sent
    std::string Field;   // UnsafeValue: the URL parameter whose value was refused ("ssid", "pwd")
    bool Ok() const { return Error == TCgiError::None; }
};

struct TCgiScanResult : TCgiResult {
    std::vector<TWiFiRecord> AccessPoints; // in index order; at most kMaxAccessPoints
};

struct TCgiWifiResult : TCgiResult {
    TCgiWifiParams Params; // when Ok()
};

struct TCgiDdnsResult : TCgiResult {
    TFactoryDdns Ddns; // Ddns.DdnsStatus is always set; the values when status is 0..4
};

// A scan answer may announce more access points than this; the rest are not listed.
inline constexpr int kMaxAccessPoints = 100;
// Firmware from this version on takes uploads on the upload port instead of the web port.
inline constexpr std::string_view kUploadPortVersion = "48.2.0.121";

struct TCgiConfig {
    std::chrono::milliseconds probeTimeout{5000};    // login check, scan, DDNS read
    std::chrono::milliseconds settingTimeout{10000}; // wireless read and write, restart, DDNS write
    std::chrono::milliseconds statusTimeout{20000};  // version read before an upgrade
    std::chrono::milliseconds uploadTimeout{60000};  // upload: connect, and longest pause in the exchange
    std::chrono::milliseconds scanPause{200};        // between starting a scan and reading its result
    std::uint16_t uploadPort = 8600;                 // uploads to firmware from kUploadPortVersion on
    TCgiNetConfig net;                               // SetCgiNetwork
};

// ---- Client -------------------------------------------------------------------------------------------

class TCgiCamera {
  public:
    explicit TCgiCamera(TCgiConfig config = {});
    TCgiCamera(const TCgiCamera&) = delete;
    TCgiCamera& operator=(const TCgiCamera&) = delete;

    // Writes network settings by the family's "DH" setting datagram (see SetCgiNetwork in CgiSearch.h),
    // with the configured sockets, through each of links. The search pass is the discovery manager's
    // own (TCgiSearch).
    TSettingAnswer SetCgiNetwork(std::string_view user, std::string_view password, const TDevInfo& newRecord,
                                 const TDevInfo& current, const TLinks& links = {}) const;

    // Whether the account opens the camera: "/get_params.cgi" answers 2xx with a CGI answer that does
    // not say "Auth Failed". A login page, an error page or another web server does not count.
    TCgiResult CheckLogin(const TCgiTarget& target) const;

    // Starts a wireless scan ("/wifi_scan.cgi", answer holding "ok"), waits scanPause and reads the
    // access points ("/get_wifi_scan_result.cgi"). The first statement's value is the announced count
    // (not a number: 0; negative: BadAnswer; more than kMaxAccessPoints: that many). Every announced
    // index gets a record, empty when the answer has no statements for it; statements of other indexes
    // are skipped. An "ap_" statement whose index is not a number makes the answer BadAnswer.
    TCgiScanResult ScanWifi(const TCgiTarget& target) const;

    // The camera's wireless settings: from the cache unless refresh, else read ("/get_params.cgi") and
    // cached for this camera. A failed read drops the camera's entry. Missing or non-numeric integer
    // variables read as 0.
    TCgiWifiResult GetWifiParams(const TCgiTarget& target, bool refresh = false);

    // Writes params ("/set_wifi.cgi"); the camera takes them when its answer holds "reboot", and they
    // become its cache entry. Then asks the camera to restart ("/reboot.cgi", with basic authorization).
    // Ok: taken and restarting; RestartFailed: taken, the restart request failed; anything else: not
    // taken, and no restart request was sent.
    TCgiResult SetWifi(const TCgiTarget& target, const TCgiWifiParams& params);

    // The camera's DDNS settings: from the cache when useCache and cached, else read
    // ("/get_factory_param.cgi"). A read that gives status 0..4 is cached; 5 and 6 drop the entry.
    TCgiDdnsResult GetFactoryDdns(const TCgiTarget& target, bool useCache);

    // Writes DDNS settings ("/set_ddns.cgi"); Ok when the answer holds "ok" (the values become the
    // camera's cache entry, status by DdnsStatusOf), Refused when it does not.
    TCgiResult SetDdns(const TCgiTarget& target, const TFactoryDdns& ddns);

    // Uploads a firmware package ("/upgrade_firmware.cgi") or a web-page package
    // ("/upgrade_htmls.cgi") as a multipart POST with field "file". The version (target.Version, or
    // "sys_ver" of "/get_status.cgi" when empty) picks the port: from kUploadPortVersion on, the upload
    // port; before it, or unknown, the camera's web port. Ok when the camera answered 2xx. progress is
    // told how the upload goes and can stop it (Cancelled).
    TCgiResult UpgradeFirmware(const TCgiTarget& target, const std::string& filePath,
                               const http::UploadProgress& progress = {}) const;
    TCgiResult UpgradeWebUi(const TCgiTarget& target, const std::string& filePath,
                            const http::UploadProgress& progress = {}) const;

    // Cache entries of a camera (by MAC); none when not cached.
    std::optional<TCgiWifiParams> CachedWifi(std::string_view mac) const;
    std::optional<TFactoryDdns> CachedDdns(std::string_view mac) const;
    // Drops one camera's entries, or all.
    void Forget(std::string_view mac);
    void ForgetAll();

    const TCgiConfig& Config() const { return config_; }

  private:
    TCgiResult Upgrade(const TCgiTarget& target, const std::string& filePath, std::string_view program,
                       const http::UploadProgress& progress) const;

    TCgiConfig config_;
    mutable std::mutex mutex_;
    std::map<std::string, TCgiWifiParams, std::less<>> wifi_; // by NormalizeMac
    std::map<std::string, TFactoryDdns, std::less<>> ddns_;
};

} // namespace qm::cgi
