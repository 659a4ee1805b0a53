// The CGI client in one file, longer than most: every CGI program the cameras of this family answer
// (login, network, Wi-Fi, DDNS, upgrade) shares its request building, answer grammar and caches, and
// reads best top to bottom beside CgiCamera.h.
#include "discovery/CgiCamera.h"

#include "protocols/HttpFetch.h"
#include "protocols/ToolsNet.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <utility>

namespace qm::cgi {
namespace {

// The whole header line, name included, as it is added to an upload's extra headers.
constexpr std::string_view kUploadAccept =
    "Accept: image/gif, image/jpeg, image/pjpeg, image/pjpeg, application/x-shockwave-flash, */*";
constexpr std::string_view kUploadPartType = "application/x-zip-compressed";

// Blanks inside a statement; IsBlank also takes line breaks and is used between statements and in
// Trim.
bool IsLineBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsBlank(char c) {
    return IsLineBlank(c) || c == '\r' || c == '\n';
}

// Characters of a statement name; brackets let an array entry such as ap_ssid[3] be read as one
// name.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '[' || c == ']';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void SkipLineBlanks(std::string_view s, std::size_t& p) {
    while (p < s.size() && IsLineBlank(s[p]))
        ++p;
}

// Reads a quoted value starting at the opening quote; p ends after the closing quote. Escapes are
// decoded; a line break or the end of the text before the closing quote is a malformed statement.
bool ReadQuoted(std::string_view s, std::size_t& p, std::string& value) {
    // Skips the opening quote; the value must end with the same quote character that opened it.
    const char quote = s[p++];
    while (p < s.size()) {
        const char c = s[p++];
        if (c == quote) return true;
        if (c == '\r' || c == '\n') return false;
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash as the last character leaves the value unterminated.
        if (p >= s.size()) return false;
        const char e = s[p++];
        switch (e) {
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'x':
            // \x takes exactly two hex digits: \x41 gives 'A', while \xg1 gives 'x' and leaves
            // "g1" to be read as plain text.
            if (p + 1 < s.size() && HexDigit(s[p]) >= 0 && HexDigit(s[p + 1]) >= 0) {
                value += static_cast<char>(HexDigit(s[p]) * 16 + HexDigit(s[p + 1]));
                p += 2;
            } else {
                value += 'x';
            }
            break;
        default:
            value += e;
            break; // \\ \" \' \/ and any other character stand for themselves
        }
    }
    return false;
}

// One statement at p (which is not blank); p ends after its ";".
std::optional<TCgiStatement> ReadStatement(std::string_view s, std::size_t& p) {
    std::size_t at = p;
    TCgiStatement st;
    // "var" counts only when a space or tab follows it, so a name such as "variable" is read
    // whole.
    if (s.substr(at, 3) == "var" && at + 3 < s.size() && IsLineBlank(s[at + 3])) {
        at += 3;
        SkipLineBlanks(s, at);
        st.Var = true;
    }
    const std::size_t nameStart = at;
    while (at < s.size() && IsNameChar(s[at]))
        ++at;
    // A statement must have a name; one that starts with any other character is not a statement.
    if (at == nameStart) return std::nullopt;
    st.Name = s.substr(nameStart, at - nameStart);
    SkipLineBlanks(s, at);
    if (at >= s.size() || s[at] != '=') return std::nullopt;
    ++at;
    SkipLineBlanks(s, at);
    if (at < s.size() && (s[at] == '"' || s[at] == '\'')) {
        if (!ReadQuoted(s, at, st.Value)) return std::nullopt;
        SkipLineBlanks(s, at);
        if (at >= s.size() || s[at] != ';') return std::nullopt; // "a"+"b" and the like: not a value
    } else {
        // An unquoted value runs to the first ';' on its line and is trimmed, so "x= 12 ;" gives
        // "12". A line break or the end of the text before any ';' rejects the statement.
        const std::size_t end = s.find_first_of(";\r\n", at);
        if (end == std::string_view::npos || s[end] != ';') return std::nullopt;
        st.Value = Trim(s.substr(at, end - at));
        at = end;
    }
    // p ends just past the ';'.
    p = at + 1;
    return st;
}

// The first statement with the name wins; later duplicates are ignored.
const std::string* Find(const std::vector<TCgiStatement>& statements, std::string_view name) {
    for (const TCgiStatement& st : statements)
        if (st.Name == name) return &st.Value;
    return nullptr;
}

// Blanks are trimmed and one leading '+' is dropped before from_chars parses the number. " +42 "
// gives 42, while "42px", an empty text or a number out of int range gives none.
std::optional<int> ToInt(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A missing name gives an empty text.
std::string Text(const std::vector<TCgiStatement>& statements, std::string_view name) {
    const std::string* v = Find(statements, name);
    return v ? *v : std::string();
}

// A missing name and a value that is not a number both give 0, the same as a real 0.
int Int(const std::vector<TCgiStatement>& statements, std::string_view name) {
    const std::string* v = Find(statements, name);
    return v ? ToInt(*v).value_or(0) : 0;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A request URL put together from literal text and values; remembers the first refused value.
class TUrl {
  public:
    explicit TUrl(std::string base) : url_(std::move(base)) {}
    TUrl& Text(std::string_view text) {
        url_ += text;
        return *this;
    }
    TUrl& Value(std::string_view field, std::string_view value) {
        // Only the first refused field is remembered. The value is appended anyway, and
        // CheckRequest stops the request before it is sent.
        if (refused_.empty() && !IsUrlSafe(value)) refused_ = field;
        url_ += value;
        return *this;
    }
    TUrl& Number(int value) {
        url_ += std::to_string(value);
        return *this;
    }
    const std::string& Str() const { return url_; }
    const std::string& Refused() const { return refused_; }

  private:
    std::string url_;
    std::string refused_;
};

// The account of the target as it goes into a URL, after the literal parameter texts ("?user=",
// "&pwd="); the parameter names vary by program. A refused value is named by its parameter.
TUrl& Account(TUrl& url, const TCgiTarget& t, std::string_view userParam, std::string_view passParam) {
    // The refused field is named by the parameter text without its first and last characters:
    // "?user=" gives "user", "&loginpas=" gives "loginpas". Both values are trimmed before they go
    // in.
    return url.Text(userParam)
        .Value(userParam.substr(1, userParam.size() - 2), Trim(t.User))
        .Text(passParam)
        .Value(passParam.substr(1, passParam.size() - 2), Trim(t.Password));
}

bool ValidTarget(const TCgiTarget& t) {
    return net::IsDottedIPv4(t.IP) && t.HttpPort != 0;
}

// Why the request cannot be sent, or None.
TCgiResult CheckRequest(const TCgiTarget& target, const TUrl& url) {
    TCgiResult r;
    // A bad target is reported before an unsafe value.
    if (!ValidTarget(target)) {
        r.Error = TCgiError::BadTarget;
    } else if (!url.Refused().empty()) {
        r.Error = TCgiError::UnsafeValue;
        r.Field = url.Refused();
    }
    return r;
}

struct TAnswer {
    TCgiResult result;
    std::string body;
};

// Sends the GET and sorts the answer: no answer, an error status, "Auth Failed", or None with the
// body. Redirects are not followed: a camera answers its CGI programs directly.
TAnswer Get(const TCgiTarget& target, const TUrl& url, std::chrono::milliseconds timeout,
            bool withAuth = false) {
    TAnswer a;
    a.result = CheckRequest(target, url);
    if (!a.result.Ok()) return a;
    http::HttpRequest req;
    req.url = url.Str();
    // A zero or negative timeout becomes 1 ms.
    req.timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, timeout.count()));
    req.followRedirects = false;
    req.cancel = target.Cancel;
    // Without withAuth the account travels only in the URL.
    if (withAuth) {
        req.user = Trim(target.User);
        req.password = Trim(target.Password);
    }
    http::HttpResult r = http::HttpGet(req);
    a.result.HttpStatus = r.status;
    // Checked in this order: no connection, a status outside 200..299, then "Auth Failed" anywhere
    // in the body. Only an answer that passes all three keeps its body.
    if (!r.opened)
        a.result.Error = TCgiError::NoAnswer;
    else if (r.status < 200 || r.status > 299)
        a.result.Error = TCgiError::HttpStatus;
    else if (Contains(r.body, "Auth Failed"))
        a.result.Error = TCgiError::AuthFailed;
    else
        a.body = std::move(r.body);
    return a;
}

// Get, where a 2xx answer that is not in the camera's "var" grammar counts as a bad answer.
TAnswer GetCgiAnswer(const TCgiTarget& target, const TUrl& url, std::chrono::milliseconds timeout) {
    TAnswer a = Get(target, url, timeout);
    // A 2xx answer whose first statement is not a "var" statement, an HTML page for example,
    // counts as a bad answer.
    if (a.result.Ok() && !IsCgiAnswer(a.body)) a.result.Error = TCgiError::BadAnswer;
    return a;
}

bool Readable(const std::string& path) {
    std::error_code ec;
    // The path must be a regular file that opens for reading; an empty path is refused.
    return !path.empty() && std::filesystem::is_regular_file(path, ec) &&
           std::ifstream(path, std::ios::binary).is_open();
}

std::string MacKey(std::string_view mac) {
    return NormalizeMac(mac);
}

// The leading digits of a version part, saturating.
std::uint64_t VersionPart(std::string_view part) {
    std::uint64_t v = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        // Once another digit could overflow, the value sticks at the maximum. "12b" gives 12, and
        // an empty part or one that starts with a letter gives 0.
        v = v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10
                ? std::numeric_limits<std::uint64_t>::max()
                : v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::string_view NextPart(std::string_view& rest) {
    // "1.2" gives part "1" and leaves "2"; a text without a dot is the whole part and leaves
    // nothing.
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return part;
}

} // namespace

bool IsUrlSafe(std::string_view value) {
    // Refuses control characters, space, DEL and the characters that would change a URL's
    // structure (& # ? %). An empty value and bytes above 0x7F pass.
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c <= 0x20 || c == 0x7F || c == '&' || c == '#' || c == '?' || c == '%';
    });
}

// ---- Grammar ------------------------------------------------------------------------------------

std::vector<TCgiStatement> ParseCgiAnswer(std::string_view answer) {
    std::vector<TCgiStatement> out;
    std::size_t p = 0;
    while (p < answer.size()) {
        // Blanks and stray ';' between statements are skipped.
        while (p < answer.size() && (IsBlank(answer[p]) || answer[p] == ';'))
            ++p;
        if (p >= answer.size()) break;
        const std::size_t start = p;
        if (auto st = ReadStatement(answer, p)) {
            out.push_back(std::move(*st));
            continue;
        }
        // Skip the broken statement up to its end or the end of its line, whichever comes first.
        const std::size_t next = answer.find_first_of(";\r\n", start);
        // With no ';' or line break left, the rest of the answer is dropped.
        if (next == std::string_view::npos) break;
        p = next + 1;
    }
    return out;
}

std::optional<std::string> CgiValue(std::string_view answer, std::string_view name) {
    // The whole answer is parsed again on every call.
    const std::vector<TCgiStatement> statements = ParseCgiAnswer(answer);
    if (const std::string* v = Find(statements, name)) return *v;
    return std::nullopt;
}

std::optional<int> CgiInt(std::string_view answer, std::string_view name) {
    const std::optional<std::string> v = CgiValue(answer, name);
    return v ? ToInt(*v) : std::nullopt;
}

// Only the first statement is checked: it must parse and start with "var". Unlike ParseCgiAnswer,
// a leading ';' is not skipped here.
bool IsCgiAnswer(std::string_view answer) {
    std::size_t p = 0;
    while (p < answer.size() && IsBlank(answer[p]))
        ++p;
    const std::optional<TCgiStatement> first = ReadStatement(answer, p);
    return first && first->Var;
}

int CompareVersions(std::string_view a, std::string_view b) {
    // Parts are compared as numbers and a missing part counts as 0: "1.2" equals "1.2.0", "1.10"
    // is above "1.9", and "" equals "0".
    while (!a.empty() || !b.empty()) {
        const std::uint64_t x = VersionPart(NextPart(a));
        const std::uint64_t y = VersionPart(NextPart(b));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Checked in this order: the index must be given and be "10", then the server name and port, then
// the id. A port that reads as the number 0 counts as no server.
int DdnsStatusOf(const TFactoryDdns& d) {
    const std::string_view index = Trim(d.DdnsIndex);
    if (index.empty()) return dsNoIndex;
    if (index != "10") return dsOtherIndex;
    const std::string_view port = Trim(d.DdnsServerPort);
    if (Trim(d.DdnsServerName).empty() || port.empty() || ToInt(port) == 0) return dsNoServer;
    if (Trim(d.DdnsId).empty()) return dsNoId;
    return dsReady;
}

// ---- Targets ------------------------------------------------------------------------------------

TCgiTarget CgiTarget(const TDevInfo& camera, std::string_view user, std::string_view password) {
    TCgiTarget t;
    t.Mac = camera.Mac;
    t.IP = camera.IP;
    t.HttpPort = camera.HttpPort;
    t.Version = camera.Version;
    t.User = user;
    t.Password = password;
    return t;
}

std::string BaseUrl(const TCgiTarget& target) {
    std::string url = "http://" + target.IP;
    // Port 80 is left out of the URL.
    if (target.HttpPort != 80) url += ":" + std::to_string(target.HttpPort);
    return url;
}

std::string_view ToString(TCgiError error) {
    switch (error) {
    case TCgiError::None:
        return "done";
    case TCgiError::BadTarget:
        return "no usable camera address";
    case TCgiError::UnsafeValue:
        return "a value cannot be sent in a URL";
    case TCgiError::NoFile:
        return "the file cannot be read";
    case TCgiError::NoAnswer:
        return "no answer";
    case TCgiError::HttpStatus:
        return "HTTP error status";
    case TCgiError::AuthFailed:
        return "account refused";
    case TCgiError::BadAnswer:
        return "not a camera answer";
    case TCgiError::Refused:
        return "setting refused";
    case TCgiError::Cancelled:
        return "stopped";
    case TCgiError::RestartFailed:
        return "restart request failed";
    }
    // Reached only by a value outside the listed ones.
    return "?";
}

// ---- Client -------------------------------------------------------------------------------------

std::optional<std::vector<TWiFiRecord>> DecodeWifiScanAnswer(std::string_view answer) {
    // IsCgiAnswer makes sure the parsed list is not empty and that its first entry is the leading
    // "var" statement. That statement's value is the announced count.
    if (!IsCgiAnswer(answer)) return std::nullopt;
    const std::vector<TCgiStatement> statements = ParseCgiAnswer(answer);
    const int announced = ToInt(statements.front().Value).value_or(0);
    if (announced < 0) {
        return std::nullopt;
    }
    // The count is capped at kMaxAccessPoints. Entries the answer never fills stay
    // default-constructed.
    const std::size_t count = static_cast<std::size_t>(std::min(announced, kMaxAccessPoints));
    std::vector<TWiFiRecord> aps(count);
    for (const TCgiStatement& st : statements) {
        const std::size_t open = st.Name.find('[');
        // Statements that are not "ap_" array entries are skipped.
        if (st.Name.rfind("ap_", 0) != 0 || open == std::string::npos) continue;
        const std::string_view field = std::string_view(st.Name).substr(0, open);
        const std::string_view index = std::string_view(st.Name).substr(open + 1);
        // An index that is empty, not closed by ']' or not all digits rejects the whole list:
        // "ap_ssid[]", "ap_ssid[x]" and "ap_ssid[3" all give none.
        if (index.size() < 2 || index.back() != ']' ||
            !std::all_of(index.begin(), index.end() - 1, [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt; // "ap_ssid[x]": the list cannot be trusted
        }
        std::size_t i = 0;
        const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size() - 1, i);
        // An index the announced count does not cover, or too large for std::size_t, is ignored.
        if (ec != std::errc() || i >= count) continue; // not announced
        TWiFiRecord& ap = aps[i];
        // Only the SSID and the first signal value are trimmed.
        if (field == "ap_ssid")
            ap.ApSsid = Trim(st.Value);
        else if (field == "ap_mac")
            ap.ApMac = st.Value;
        else if (field == "ap_security")
            ap.ApSecurity = ToInt(st.Value);
        else if (field == "ap_dbm0")
            ap.ApSignal = Trim(st.Value);
        else if (field == "ap_dbm1")
            ap.ApSignal2 = st.Value;
        else if (field == "ap_mode")
            ap.ApMode = ToInt(st.Value);
    }
    return aps;
}

TCgiWifiParams DecodeWifiParams(std::string_view answer) {
    // A field the answer lacks becomes 0 or an empty text.
    const std::vector<TCgiStatement> s = ParseCgiAnswer(answer);
    TCgiWifiParams p;
    p.WifiEnable = Int(s, "wifi_enable");
    p.WifiSsid = Text(s, "wifi_ssid");
    p.WifiMode = Int(s, "wifi_mode");
    p.WifiEncrypt = Int(s, "wifi_encrypt");
    p.WifiAuthType = Int(s, "wifi_authtype");
    p.WifiDefKey = Int(s, "wifi_defkey");
    p.WifiKeyFormat = Int(s, "wifi_keyformat");
    p.WifiKey1 = Text(s, "wifi_key1");
    p.WifiKey2 = Text(s, "wifi_key2");
    p.WifiKey3 = Text(s, "wifi_key3");
    p.WifiKey4 = Text(s, "wifi_key4");
    p.WifiKey1Bits = Int(s, "wifi_key1_bits");
    p.WifiKey2Bits = Int(s, "wifi_key2_bits");
    p.WifiKey3Bits = Int(s, "wifi_key3_bits");
    p.WifiKey4Bits = Int(s, "wifi_key4_bits");
    p.WifiWpaPsk = Text(s, "wifi_wpa_psk");
    return p;
}

TFactoryDdns DecodeFactoryDdns(std::string_view answer) {
    const std::vector<TCgiStatement> s = ParseCgiAnswer(answer);
    TFactoryDdns d;
    // The camera's factory_* names are mapped onto TFactoryDdns fields, and the status is derived
    // from them.
    d.DdnsIndex = Text(s, "factory_index");
    d.DdnsServerName = Text(s, "factory_server");
    d.DdnsServerPort = Text(s, "factory_port");
    d.DdnsId = Text(s, "factory_user");
    d.DdnsIdPassword = Text(s, "factory_passwd");
    d.DdnsStatus = DdnsStatusOf(d);
    return d;
}

TCgiCamera::TCgiCamera(TCgiConfig config) : config_(std::move(config)) {}

TSettingAnswer TCgiCamera::SetCgiNetwork(std::string_view user, std::string_view password,
                                         const TDevInfo& newRecord, const TDevInfo& current,
                                         const TLinks& links) const {
    return cgi::SetCgiNetwork(user, password, newRecord, current, config_.net, links);
}

TCgiResult TCgiCamera::CheckLogin(const TCgiTarget& target) const {
    TUrl url(BaseUrl(target) + "/get_params.cgi");
    Account(url, target, "?user=", "&pwd=");
    // Any 2xx answer in the "var" grammar without "Auth Failed" counts as a valid login.
    TAnswer a = GetCgiAnswer(target, url, config_.probeTimeout);
    return a.result;
}

TCgiScanResult TCgiCamera::ScanWifi(const TCgiTarget& target) const {
    TCgiScanResult out;
    // The scan programs are asked with the port always written and a closing "/" before the
    // program's own, as cameras of this family have always been asked.
    const std::string scanBase = "http://" + target.IP + ":" + std::to_string(target.HttpPort) + "/";
    TUrl start(scanBase + "/wifi_scan.cgi");
    Account(start, target, "?user=", "&pwd=");
    TAnswer a = Get(target, start, config_.probeTimeout);
    // The start program's answer must contain "ok" somewhere in its body.
    if (a.result.Ok() && !Contains(a.body, "ok")) a.result.Error = TCgiError::BadAnswer;
    if (!a.result.Ok()) {
        // Copies the error and status into the TCgiResult part of out, leaving AccessPoints empty.
        static_cast<TCgiResult&>(out) = a.result;
        return out;
    }

    // The pause blocks the calling thread.
    if (config_.scanPause.count() > 0) std::this_thread::sleep_for(config_.scanPause); // the camera scans
    TUrl read(scanBase + "/get_wifi_scan_result.cgi");
    Account(read, target, "?user=", "&pwd=");
    a = Get(target, read, config_.probeTimeout);
    static_cast<TCgiResult&>(out) = a.result;
    if (!a.result.Ok()) return out;
    auto aps = DecodeWifiScanAnswer(a.body);
    if (!aps) {
        out.Error = TCgiError::BadAnswer;
        return out;
    }
    out.AccessPoints = std::move(*aps);
    return out;
}

TCgiWifiResult TCgiCamera::GetWifiParams(const TCgiTarget& target, bool refresh) {
    TCgiWifiResult out;
    // The cache key is the normalized MAC. With an empty key the cache is neither read nor
    // written.
    const std::string key = MacKey(target.Mac);
    if (!refresh && !key.empty()) {
        std::lock_guard lock(mutex_);
        if (auto it = wifi_.find(key); it != wifi_.end()) {
            out.Params = it->second;
            return out;
        }
    }

    TUrl url(BaseUrl(target) + "/get_params.cgi");
    Account(url, target, "?user=", "&pwd=");
    TAnswer a = GetCgiAnswer(target, url, config_.settingTimeout);
    static_cast<TCgiResult&>(out) = a.result;
    // A failed read drops the cached entry, so an older copy does not outlive it.
    if (!out.Ok()) {
        if (!key.empty()) {
            std::lock_guard lock(mutex_);
            wifi_.erase(key);
        }
        return out;
    }

    out.Params = DecodeWifiParams(a.body);
    const TCgiWifiParams& p = out.Params;
    if (!key.empty()) {
        std::lock_guard lock(mutex_);
        wifi_[key] = p;
    }
    return out;
}

TCgiResult TCgiCamera::SetWifi(const TCgiTarget& target, const TCgiWifiParams& p) {
    // The query already starts with next_url, so the account follows with "&user=". The channel is
    // always sent as 5.
    TUrl url(BaseUrl(target) + "/set_wifi.cgi?next_url=rebootme.htm");
    Account(url, target, "&user=", "&pwd=");
    url.Text("&channel=5&enable=").Number(p.WifiEnable);
    url.Text("&ssid=").Value("ssid", p.WifiSsid);
    url.Text("&mode=").Number(p.WifiMode);
    url.Text("&encrypt=").Number(p.WifiEncrypt);
    url.Text("&authtype=").Number(p.WifiAuthType);
    url.Text("&keyformat=").Number(p.WifiKeyFormat);
    url.Text("&defkey=").Number(p.WifiDefKey);
    url.Text("&key1=").Value("key1", p.WifiKey1);
    url.Text("&key2=").Value("key2", p.WifiKey2);
    url.Text("&key3=").Value("key3", p.WifiKey3);
    url.Text("&key4=").Value("key4", p.WifiKey4);
    url.Text("&key1_bits=").Number(p.WifiKey1Bits);
    url.Text("&key2_bits=").Number(p.WifiKey2Bits);
    url.Text("&key3_bits=").Number(p.WifiKey3Bits);
    url.Text("&key4_bits=").Number(p.WifiKey4Bits);
    // Only the WPA key is trimmed; the four WEP keys go as they are.
    url.Text("&wpa_psk=").Value("wpa_psk", Trim(p.WifiWpaPsk));

    TAnswer a = Get(target, url, config_.settingTimeout);
    if (!a.result.Ok()) return a.result;
    // Success is "reboot" anywhere in the answer; otherwise the setting counts as refused and the
    // cache is left as it was.
    if (!Contains(a.body, "reboot")) {
        a.result.Error = TCgiError::Refused;
        return a.result;
    }
    // The cache takes the new values before the restart is asked for, so they stay cached even
    // when the restart fails.
    if (const std::string key = MacKey(target.Mac); !key.empty()) {
        std::lock_guard lock(mutex_);
        wifi_[key] = p;
    }

    // The restart URL carries no account, so it is authorized only by HTTP credentials.
    const TUrl reboot(BaseUrl(target) + "/reboot.cgi?next_url=reboot.htm");
    // Authorized as the program's plain GETs are: only with both a user and a password.
    TAnswer r = Get(target, reboot, config_.settingTimeout,
                    !Trim(target.User).empty() && !Trim(target.Password).empty());
    // Any failure of the restart request is reported as RestartFailed, with its HTTP status kept.
    if (!r.result.Ok()) r.result.Error = TCgiError::RestartFailed;
    return r.result;
}

TCgiDdnsResult TCgiCamera::GetFactoryDdns(const TCgiTarget& target, bool useCache) {
    TCgiDdnsResult out;
    const std::string key = MacKey(target.Mac);
    // Unlike GetWifiParams, the flag here asks for the cache instead of bypassing it.
    if (useCache && !key.empty()) {
        std::lock_guard lock(mutex_);
        if (auto it = ddns_.find(key); it != ddns_.end()) {
            out.Ddns = it->second;
            return out;
        }
    }

    TUrl url(BaseUrl(target) + "/get_factory_param.cgi");
    Account(url, target, "?user=", "&pwd=");
    TAnswer a = GetCgiAnswer(target, url, config_.probeTimeout);
    static_cast<TCgiResult&>(out) = a.result;
    if (!out.Ok()) {
        // A refused account is told apart from a camera that cannot be reached.
        const bool refused =
            out.Error == TCgiError::AuthFailed || out.Error == TCgiError::BadAnswer ||
            (out.Error == TCgiError::HttpStatus && (out.HttpStatus == 401 || out.HttpStatus == 403));
        out.Ddns.DdnsStatus = refused ? dsBadAnswer : dsNoAnswer;
        if (!key.empty()) {
            std::lock_guard lock(mutex_);
            ddns_.erase(key);
        }
        return out;
    }

    out.Ddns = DecodeFactoryDdns(a.body);
    const TFactoryDdns& d = out.Ddns;
    if (!key.empty()) {
        std::lock_guard lock(mutex_);
        ddns_[key] = d;
    }
    return out;
}

TCgiResult TCgiCamera::SetDdns(const TCgiTarget& target, const TFactoryDdns& d) {
    // The DDNS account goes in user and pwd, the camera's own account last, in loginuse and
    // loginpas. host is always sent empty.
    TUrl url(BaseUrl(target) + "/set_ddns.cgi?service=11");
    url.Text("&user=").Value("user", Trim(d.DdnsId));
    url.Text("&pwd=").Value("pwd", Trim(d.DdnsIdPassword));
    url.Text("&host=&proxy_svr=").Value("proxy_svr", Trim(d.DdnsServerName));
    url.Text("&proxy_port=").Value("proxy_port", Trim(d.DdnsServerPort));
    url.Text("&restart_dyndns=");
    Account(url, target, "&loginuse=", "&loginpas=");

    TAnswer a = Get(target, url, config_.settingTimeout);
    if (!a.result.Ok()) return a.result;
    // Success is "ok" anywhere in the answer.
    if (!Contains(a.body, "ok")) {
        a.result.Error = TCgiError::Refused;
        return a.result;
    }
    if (const std::string key = MacKey(target.Mac); !key.empty()) {
        TFactoryDdns cached = d;
        // The status is computed as DecodeFactoryDdns would compute it, so a later cached read
        // matches a fresh one.
        cached.DdnsStatus = DdnsStatusOf(d);
        std::lock_guard lock(mutex_);
        ddns_[key] = std::move(cached);
    }
    return a.result;
}

TCgiResult TCgiCamera::UpgradeFirmware(const TCgiTarget& target, const std::string& filePath,
                                       const http::UploadProgress& progress) const {
    return Upgrade(target, filePath, "/upgrade_firmware.cgi", progress);
}

TCgiResult TCgiCamera::UpgradeWebUi(const TCgiTarget& target, const std::string& filePath,
                                    const http::UploadProgress& progress) const {
    return Upgrade(target, filePath, "/upgrade_htmls.cgi", progress);
}

TCgiResult TCgiCamera::Upgrade(const TCgiTarget& target, const std::string& filePath,
                               std::string_view program, const http::UploadProgress& progress) const {
    // Everything that can be refused is refused before the camera is asked anything.
    TUrl probe(std::string{});
    // A URL with no base, built only to run the target and account checks before anything is sent.
    Account(probe, target, "?loginuse=", "&loginpas=");
    TCgiResult r = CheckRequest(target, probe);
    if (!r.Ok()) return r;
    if (!Readable(filePath)) {
        r.Error = TCgiError::NoFile;
        return r;
    }

    std::string version(Trim(target.Version));
    // When the target has no version, the camera's get_status.cgi is asked for sys_ver. A failed
    // request leaves the version empty, and an empty version compares as 0.
    if (version.empty()) {
        TUrl status(BaseUrl(target) + "/get_status.cgi");
        Account(status, target, "?user=", "&pwd=");
        const TAnswer a = Get(target, status, config_.statusTimeout);
        if (a.result.Ok()) version = CgiValue(a.body, "sys_ver").value_or(std::string());
    }
    // A firmware at or above kUploadPortVersion is sent to config_.uploadPort with the port always
    // written; an older one goes to the camera's HTTP port.
    const std::string base = CompareVersions(version, kUploadPortVersion) >= 0
                                 ? "http://" + target.IP + ":" + std::to_string(config_.uploadPort)
                                 : BaseUrl(target);
    TUrl url(base + std::string(program));
    Account(url, target, "?loginuse=", "&loginpas=");

    http::HttpUpload up;
    up.url = url.Str();
    up.filePath = filePath;
    up.fieldName = "file";
    up.partType = kUploadPartType;
    up.headers.emplace_back(kUploadAccept);
    up.acceptEncoding = "gzip,deflate";
    // The account goes both in the URL and as HTTP credentials.
    up.user = Trim(target.User);
    up.password = Trim(target.Password);
    up.cookies = true;
    // A zero or negative timeout becomes 1 ms and bounds both connecting and idle time.
    const int ms =
        static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, config_.uploadTimeout.count()));
    up.connectTimeoutMs = ms;
    up.idleTimeoutMs = ms;
    up.progress = progress;
    const http::HttpResult res = http::HttpPostFile(up);
    r.HttpStatus = res.status;
    // Cancellation is reported before any other failure, whatever the status or body holds.
    if (res.cancelled)
        r.Error = TCgiError::Cancelled;
    else if (!res.opened)
        r.Error = TCgiError::NoAnswer;
    else if (res.status < 200 || res.status > 299)
        r.Error = TCgiError::HttpStatus;
    else if (Contains(res.body, "Auth Failed"))
        r.Error = TCgiError::AuthFailed;
    return r;
}

std::optional<TCgiWifiParams> TCgiCamera::CachedWifi(std::string_view mac) const {
    std::lock_guard lock(mutex_);
    // Entries are stored only under non-empty keys, so a MAC that normalizes to empty finds
    // nothing.
    if (auto it = wifi_.find(MacKey(mac)); it != wifi_.end()) return it->second;
    return std::nullopt;
}

std::optional<TFactoryDdns> TCgiCamera::CachedDdns(std::string_view mac) const {
    std::lock_guard lock(mutex_);
    if (auto it = ddns_.find(MacKey(mac)); it != ddns_.end()) return it->second;
    return std::nullopt;
}

void TCgiCamera::Forget(std::string_view mac) {
    // Both caches are cleared for one camera under the same lock.
    const std::string key = MacKey(mac);
    std::lock_guard lock(mutex_);
    wifi_.erase(key);
    ddns_.erase(key);
}

void TCgiCamera::ForgetAll() {
    std::lock_guard lock(mutex_);
    // Both caches are emptied together under one lock.
    wifi_.clear();
    ddns_.clear();
}

} // namespace qm::cgi
