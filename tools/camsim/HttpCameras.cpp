/*
 * Answers the HTTP requests made to Cgi, MoI and Binary cameras from the camera table held in the
 * module context. ServeCameraHttp parses each request, answers "/oem.txt" for any family, and then
 * looks the path up in the family's route table. It checks the method and, for all pages except
 * index and status, the account, then dispatches on the route's action. Answers are written as
 * "var name=value;" statements through Vars in the family's quote character, and every reply
 * closes the connection. Settings changes go into the table through Update, while reboot, DDNS
 * restart and firmware upload restart the camera through TakeSettings; HttpCounters feeds
 * HttpStats.
 */
#include "camsim/HttpCameras.h"

#include "camsim/Http.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>

namespace qm::camsim {

namespace {

// What a route does; more than one path can lead to the same action, as both upgrade pages do.
enum class Action {
    Index,
    Status,
    Params,
    Scan,
    ScanResult,
    SetWifi,
    Reboot,
    FactoryParams,
    SetDdns,
    Upgrade
};

struct Route {
    std::string_view path;
    Action action;
};

// Each family's paths. A path missing from a family's table answers 404 on its cameras, as
// "/get_factory_param.cgi" does on MoI and Binary.
constexpr Route kCgiRoutes[] = {
    {"/", Action::Index},
    {"/get_status.cgi", Action::Status},
    {"/get_params.cgi", Action::Params},
    {"/wifi_scan.cgi", Action::Scan},
    {"/get_wifi_scan_result.cgi", Action::ScanResult},
    {"/set_wifi.cgi", Action::SetWifi},
    {"/reboot.cgi", Action::Reboot},
    {"/get_factory_param.cgi", Action::FactoryParams},
    {"/set_ddns.cgi", Action::SetDdns},
    {"/upgrade_firmware.cgi", Action::Upgrade},
    {"/upgrade_htmls.cgi", Action::Upgrade},
};

constexpr Route kMoiRoutes[] = {
    {"/", Action::Index},
    {"/get_status.cgi", Action::Status},
    {"/get_params.cgi", Action::Params},
    {"/wifi_scan.cgi", Action::Scan},
    {"/get_wifi_scan_result.cgi", Action::ScanResult},
    {"/set_wifi.cgi", Action::SetWifi},
    {"/reboot.cgi", Action::Reboot},
    {"/set_ddns.cgi", Action::SetDdns},
    {"/upgrade_firmware.cgi", Action::Upgrade},
    {"/upgrade_htmls.cgi", Action::Upgrade},
};

// Binary cameras serve the scan, wifi, reboot and upgrade pages under "/cgi-bin/" and have no DDNS
// pages.
constexpr Route kBinaryRoutes[] = {
    {"/", Action::Index},
    {"/get_status.cgi", Action::Status},
    {"/get_params.cgi", Action::Params},
    {"/cgi-bin/wifi_scan.cgi", Action::Scan},
    {"/get_wifi_scan_result.cgi", Action::ScanResult},
    {"/cgi-bin/set_wifi.cgi", Action::SetWifi},
    {"/cgi-bin/reboot.cgi", Action::Reboot},
    {"/cgi-bin/upgrade_firmware.cgi", Action::Upgrade},
    {"/cgi-bin/upgrade_htmls.cgi", Action::Upgrade},
};

// Ctp and Vendor cameras get an empty table, so every path except "/oem.txt" answers 404 on them.
std::span<const Route> Routes(Family family) {
    switch (family) {
    case Family::Cgi:
        return kCgiRoutes;
    case Family::MoI:
        return kMoiRoutes;
    case Family::Binary:
        return kBinaryRoutes;
    case Family::Ctp:
    case Family::Vendor:
        break;
    }
    return {};
}

// The wireless values: "var" name, "/set_wifi.cgi" parameter, camera field, whether it is a text.
struct WifiValue {
    const char* var;
    const char* parameter;
    // A pointer to member, so one table both writes the "var" answer and stores the
    // "/set_wifi.cgi" parameter into the same field.
    std::string Camera::*field;
    // Texts are quoted in the answer; the other values go out bare.
    bool text;
};

// In the order the cameras write them; each key text comes before the names it is a prefix of
// ("wifi_key1" before "wifi_key1_bits"), since readers take a name's first occurrence.
const WifiValue kWifiValues[] = {
    {"wifi_enable", "enable", &Camera::wifiEnable, false},
    {"wifi_ssid", "ssid", &Camera::wifiSsid, true},
    {"wifi_channel", "channel", &Camera::wifiChannel, false},
    {"wifi_mode", "mode", &Camera::wifiMode, false},
    {"wifi_encrypt", "encrypt", &Camera::wifiEncrypt, false},
    {"wifi_authtype", "authtype", &Camera::wifiAuthType, false},
    {"wifi_defkey", "defkey", &Camera::wifiDefKey, false},
    {"wifi_keyformat", "keyformat", &Camera::wifiKeyFormat, false},
    {"wifi_key1", "key1", &Camera::wifiKey1, true},
    {"wifi_key2", "key2", &Camera::wifiKey2, true},
    {"wifi_key3", "key3", &Camera::wifiKey3, true},
    {"wifi_key4", "key4", &Camera::wifiKey4, true},
    {"wifi_key1_bits", "key1_bits", &Camera::wifiKey1Bits, false},
    {"wifi_key2_bits", "key2_bits", &Camera::wifiKey2Bits, false},
    {"wifi_key3_bits", "key3_bits", &Camera::wifiKey3Bits, false},
    {"wifi_key4_bits", "key4_bits", &Camera::wifiKey4Bits, false},
    {"wifi_wpa_psk", "wpa_psk", &Camera::wifiPsk, true},
};

// "var name=value;" statements, texts in the family's quotes.
class Vars {
  public:
    explicit Vars(char quote) : quote_(quote) {}
    // A non-zero quote overrides the family's quote for one statement; ScanResult uses this to
    // write signal values in single quotes on every family.
    Vars& Text(std::string_view name, std::string_view value, char quote = 0) {
        const char q = quote ? quote : quote_;
        out_ += "var " + std::string(name) + "=" + q + std::string(value) + q + ";\r\n";
        return *this;
    }
    // The value goes out as given, unchecked; an empty value writes "var name=;".
    Vars& Number(std::string_view name, std::string_view value) {
        out_ += "var " + std::string(name) + "=" + std::string(value) + ";\r\n";
        return *this;
    }
    const std::string& text() const { return out_; }

  private:
    char quote_;
    std::string out_;
};

constexpr std::string_view kOk = "var result=\"ok\";\r\n";

// Every reply from these cameras closes the connection once sent, matching the "Connection: close"
// header that Response writes.
TcpReply Reply(int status, std::string_view body, std::string_view contentType = "text/plain",
               std::string_view extraHeaders = {}) {
    TcpReply reply;
    reply.bytes = http::Response(status, body, contentType, extraHeaders);
    reply.close = true;
    return reply;
}

// The body repeats the status line text, for example "404 Not Found\r\n".
TcpReply Status(int status, std::string_view extraHeaders = {}) {
    return Reply(status, std::to_string(status) + " " + std::string(http::ReasonPhrase(status)) + "\r\n",
                 "text/plain", extraHeaders);
}

// Every account given is the camera's, and at least one is given. accountPairs: the query
// parameters that carry an account on this path.
bool Authorized(const http::Request& request, const Camera& camera,
                std::initializer_list<std::pair<const char*, const char*>> accountPairs) {
    // A Basic header counts as given even when it does not decode, and then refuses. A query user
    // without its password is compared with an empty password, so "?user=a&pwd=" passes only for a
    // camera whose password is empty.
    int given = 0;
    if (const auto basic = http::BasicCredentials(request)) {
        ++given;
        if (!basic->valid || basic->user != camera.user || basic->password != camera.password) return false;
    }
    for (const auto& [userName, passwordName] : accountPairs) {
        const auto user = http::QueryValue(request, userName);
        if (!user) continue;
        ++given;
        if (*user != camera.user || http::QueryValue(request, passwordName).value_or("") != camera.password)
            return false;
    }
    // With no account given at all, the request is refused.
    return given > 0;
}

std::string Bssid(std::size_t index) {
    // 17 characters plus the NUL. index + 1 fills the last two bytes, so index 0 gives
    // "02:AC:00:00:00:01" and index 255 gives "02:AC:00:00:01:00".
    char text[18];
    std::snprintf(text, sizeof text, "02:AC:00:00:%02X:%02X", static_cast<unsigned>((index + 1) >> 8) & 0xFF,
                  static_cast<unsigned>(index + 1) & 0xFF);
    return text;
}

std::string ScanResult(Family family, const Camera& camera, char quote) {
    // An access point list that does not parse is answered as none, with "ap_number" 0.
    const auto points = ParseAccessPoints(camera.accessPoints).value_or(std::vector<AccessPoint>{});
    Vars vars(quote);
    vars.Number("ap_number", std::to_string(points.size()));
    // Binary cameras write a blank between an SSID's name and its "=".
    const std::string ssidEnd = family == Family::Binary ? "] " : "]";
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string n = std::to_string(i);
        // ap_dbm0 and ap_dbm1 both carry the same signal text.
        vars.Text("ap_ssid[" + n + ssidEnd, points[i].ssid)
            .Text("ap_mac[" + n + "]", Bssid(i))
            .Number("ap_security[" + n + "]", points[i].security)
            .Text("ap_dbm0[" + n + "]", points[i].signal, '\'')
            .Text("ap_dbm1[" + n + "]", points[i].signal, '\'')
            .Number("ap_mode[" + n + "]", points[i].mode);
    }
    return vars.text();
}

std::string Params(Family family, const Camera& camera, char quote) {
    Vars vars(quote);
    vars.Text("alias", camera.name)
        .Text("ip", camera.ip)
        .Text("mask", camera.netmask)
        .Text("gateway", camera.gateway)
        .Text("dns1", camera.dns1)
        .Text("dns2", camera.dns2)
        .Number("port", camera.httpPort)
        .Number("dhcpen", camera.dhcp ? "1" : "0");
    // Only MoI cameras list their DDNS values here; Cgi cameras give them on
    // "/get_factory_param.cgi", and Binary cameras do not give them at all.
    if (family == Family::MoI)
        vars.Number("ddns_service", camera.ddnsService)
            .Text("ddns_proxy_svr", camera.ddnsServer)
            .Number("ddns_proxy_port", camera.ddnsPort)
            .Text("ddns_user", camera.ddnsUser)
            .Text("ddns_pwd", camera.ddnsPassword);
    // The wireless values follow in kWifiValues order on every family.
    for (const WifiValue& value : kWifiValues) {
        if (value.text)
            vars.Text(value.var, camera.*(value.field));
        else
            vars.Number(value.var, camera.*(value.field));
    }
    return vars.text();
}

void Restart(ModuleContext& context, const Camera& camera) {
    // The change is empty, so the camera keeps its settings and only restarts; the result of
    // TakeSettings is not looked at.
    context.TakeSettings(camera.mac, [](Camera&) {});
}

} // namespace

TcpReply ServeCameraHttp(Family family, const TcpRequest& tcpRequest, ModuleContext& context,
                         HttpCounters& counters) {
    // Counted before anything else, so requests for unknown cameras and malformed requests are
    // counted too.
    ++counters.requests;
    const auto found = context.cameras().Find(tcpRequest.mac);
    // An empty reply leaves the request unanswered and the connection open.
    if (!found) return {};
    const Camera& camera = *found;
    const auto request = http::ParseRequest(tcpRequest.head, tcpRequest.body);
    if (!request) return Status(400);

    // The maker's DDNS service checks that a camera is reachable from outside by fetching this file.
    if (request->path == "/oem.txt" && request->method == "GET")
        return Reply(200, camera.name + "\r\n", "text/plain");

    // Each table holds a path only once, so the loop's last match is the only match.
    const Route* route = nullptr;
    for (const Route& candidate : Routes(family))
        if (candidate.path == request->path) route = &candidate;
    if (!route) return Status(404);
    // Upgrade pages take POST only and every other page takes GET only; a wrong method gets 405
    // naming the one allowed method.
    const bool upload = route->action == Action::Upgrade;
    if (request->method != (upload ? "POST" : "GET"))
        return Status(405, upload ? "Allow: POST\r\n" : "Allow: GET\r\n");

    // The index and status pages need no account. SetDdns reads its account from other query
    // names: "cam_user"/"cam_pwd" on MoI and "loginuse"/"loginpas" elsewhere. Every other page
    // accepts "user"/"pwd" or "loginuse"/"loginpas".
    if (route->action != Action::Index && route->action != Action::Status) {
        const bool authorized =
            route->action != Action::SetDdns
                ? Authorized(*request, camera, {{"user", "pwd"}, {"loginuse", "loginpas"}})
            : family == Family::MoI ? Authorized(*request, camera, {{"cam_user", "cam_pwd"}})
                                    : Authorized(*request, camera, {{"loginuse", "loginpas"}});
        if (!authorized) {
            ++counters.denied;
            return Reply(401, "401 Unauthorized: Auth Failed\r\n", "text/plain",
                         "WWW-Authenticate: Basic realm=\"camera\"\r\n");
        }
    }

    // Cgi cameras quote texts in double quotes, and the other families use single quotes.
    const char quote = family == Family::Cgi ? '"' : '\'';
    auto query = [&](const char* name) { return http::QueryValue(*request, name); };
    switch (route->action) {
    case Action::Index:
        return Reply(200,
                     "<html><head><title>" + camera.name + "</title></head><body><h1>" + camera.name +
                         "</h1></body></html>\r\n",
                     "text/html");
    case Action::Status:
        // The id is MoiMacText for MoI cameras and the serial for the others.
        return Reply(200, Vars(quote)
                              .Text("alias", camera.name)
                              .Text("id", family == Family::MoI ? MoiMacText(camera) : camera.serial)
                              .Text("sys_ver", camera.version)
                              .Text("mac", camera.mac)
                              .text());
    case Action::Params:
        return Reply(200, Params(family, camera, quote));
    case Action::Scan:
        return Reply(200, kOk);
    case Action::ScanResult:
        return Reply(200, ScanResult(family, camera, quote));
    case Action::SetWifi:
        // Only the parameters given replace their fields, and the camera keeps running; the answer
        // only reports reboot_required=1.
        context.cameras().Update(camera.mac, [&](Camera& c) {
            for (const WifiValue& value : kWifiValues)
                if (auto given = query(value.parameter)) c.*(value.field) = *given;
        });
        return Reply(200, std::string(kOk) + "var reboot_required=1;\r\n");
    case Action::Reboot:
        Restart(context, camera);
        return Reply(200, kOk);
    case Action::FactoryParams:
        return Reply(200, Vars(quote)
                              .Number("factory_index", camera.ddnsIndex)
                              .Text("factory_server", camera.ddnsServer)
                              .Number("factory_port", camera.ddnsPort)
                              .Text("factory_user", camera.ddnsUser)
                              .Text("factory_passwd", camera.ddnsPassword)
                              .text());
    case Action::SetDdns:
        context.cameras().Update(camera.mac, [&](Camera& c) {
            std::pair<const char*, std::string Camera::*> values[] = {
                {"service", &Camera::ddnsService}, {"user", &Camera::ddnsUser},
                {"pwd", &Camera::ddnsPassword},    {"proxy_svr", &Camera::ddnsServer},
                {"proxy_port", &Camera::ddnsPort}, {"host", &Camera::ddnsHost}};
            // A "host" parameter is taken only on Cgi cameras; on other families it is ignored.
            for (const auto& [name, field] : values)
                if (auto given = query(name); given && (family == Family::Cgi || field != &Camera::ddnsHost))
                    c.*field = *given;
        });
        // A missing restart_dyndns compares unequal to "1", so the camera restarts only when it is
        // given as exactly "1".
        if (query("restart_dyndns") == "1") Restart(context, camera);
        return Reply(200, kOk);
    case Action::Upgrade: {
        std::string why;
        // A failed parse answers 400 with the reason text and leaves the camera as it was.
        const auto file = http::ParseUpload(*request, &why);
        if (!file) return Reply(400, "400 Bad Request: " + why + "\r\n");
        ++counters.uploads;
        // The file content is neither stored nor checked. A well-formed upload is counted, the
        // camera restarts, and the answer reports the file's name and byte count.
        Restart(context, camera);
        return Reply(200, std::string(kOk) + Vars(quote)
                                                 .Text("upgrade_file", file->filename)
                                                 .Number("upgrade_size", std::to_string(file->content.size()))
                                                 .text());
    }
    }
    // Reached only for an action that the switch above does not return on.
    return Status(404);
}

// Writes " <name>.http=N <name>.denied=N <name>.uploads=N" using the family's name, reading each
// counter once.
std::string HttpStats(Family family, const HttpCounters& counters) {
    const std::string name(FamilyName(family));
    return " " + name + ".http=" + std::to_string(counters.requests.load()) + " " + name +
           ".denied=" + std::to_string(counters.denied.load()) + " " + name +
           ".uploads=" + std::to_string(counters.uploads.load());
}

} // namespace qm::camsim
