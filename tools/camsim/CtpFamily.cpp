/*
 * Builds the CTP search reply from a camera record and decodes the "CMD setip" broadcast and
 * control-session commands, answering each from the camera record. OnDatagram sorts datagrams:
 * with TCP on, a setip datagram goes through DecodeCtpSetIp to TakeSetIp; otherwise only the exact
 * search gets one EncodeCtpReply per answering camera. OnTcpRequest parses a session command with
 * ParseCtpCommand, lets Answer build the framed answer, then reshapes it by the camera's ctpMode.
 * Stream traffic on the same port is handed to the CtpUpgrade member, whose counters Stats
 * appends.
 */
#include "camsim/CtpFamily.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace qm::camsim {

namespace {

// The camera field each answer line carries.
constexpr std::pair<std::string_view, std::string Camera::*> kLineFields[] = {
    {"sn", &Camera::serial},       {"name", &Camera::name},         {"ip", &Camera::ip},
    {"netmask", &Camera::netmask}, {"portctp", &Camera::httpPort},  {"mdns", &Camera::dns1},
    {"sdns", &Camera::dns2},       {"mac", &Camera::mac},           {"gw", &Camera::gateway},
    {"ddns", &Camera::ddnsServer}, {"ddnsuser", &Camera::ddnsUser}, {"ddnspswd", &Camera::ddnsPassword},
    {"version", &Camera::version},
};

// The value of one line; none for a line the camera does not send.
std::optional<std::string> LineValue(const Camera& camera, std::string_view key) {
    // An empty "portctp" value drops the line before the table lookup, so EncodeCtpReply skips it.
    if (key == "portctp" && camera.httpPort.empty()) return std::nullopt;
    for (const auto& [name, field] : kLineFields)
        if (name == key) return camera.*field;
    return std::nullopt;
}

constexpr std::string_view kSetIpLine = "CMD setip CTP/1.0\r\n";

// Option lines "-name value\r\n" up to the closing empty line, which must end text exactly.
std::optional<std::vector<std::pair<std::string, std::string>>> OptionLines(std::string_view text) {
    // Example: "-ssid home\r\n-list\r\n\r\n" gives ("ssid","home") and ("list","").
    std::vector<std::pair<std::string, std::string>> options;
    for (;;) {
        const std::size_t end = text.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 2);
        if (line.empty()) {
            // Bytes after the closing empty line make the whole text invalid.
            if (!text.empty()) return std::nullopt;
            return options;
        }
        // A lone "-" has no name and is refused.
        if (line.front() != '-' || line.size() < 2) return std::nullopt;
        const std::size_t blank = line.find(' ');
        // blank is counted from the line start and the name starts at 1, so its length is blank -
        // 1; with no blank the name runs to the end and the value is empty.
        options.emplace_back(line.substr(1, blank == std::string_view::npos ? blank : blank - 1),
                             blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
    }
}

// The first option of that name wins; the pointer is into command.options and lives as long as the
// command.
const std::string* Option(const CtpCommand& command, std::string_view name) {
    for (const auto& [key, value] : command.options)
        if (key == name) return &value;
    return nullptr;
}

// The fields "encrypted,authentication,cipher" of a security index.
std::string SecurityFields(const std::string& security) {
    static const char* const kFields[] = {"0,0,0", "1,0,0", "1,1,2", "1,1,1", "1,2,2", "1,2,1"};
    // Example: "2" selects "1,1,2"; "7" is sent as "7,0,0".
    if (security.size() == 1 && security[0] >= '0' && security[0] <= '5') return kFields[security[0] - '0'];
    return security + ",0,0";
}

} // namespace

bool IsCtpSearch(std::string_view datagram) {
    return datagram == kCtpSearch;
}

std::string EncodeCtpReply(const Camera& camera) {
    // A camera's own lineOrder replaces the family's default key list completely.
    const std::vector<std::string> order =
        camera.lineOrder.empty() ? LineKeys(Family::Ctp) : camera.lineOrder;
    std::string out = "REPLY * CTP/1.0\r\n";
    for (const std::string& key : order) {
        const auto value = LineValue(camera, key);
        if (!value) continue;
        out += '-';
        out += key;
        out += ' ';
        out += *value;
        out += "\r\n";
    }
    return out;
}

std::optional<CtpCommand> ParseCtpCommand(std::string_view head, std::string_view body) {
    // Only the head's first line is checked; later header lines are not read here.
    const std::string_view line = head.substr(0, head.find("\r\n"));
    // "CMD " and " CTP/1.0" together are 12 bytes, so a size of 12 or less means an empty command
    // name.
    if (!line.starts_with("CMD ") || !line.ends_with(" CTP/1.0") || line.size() <= 12) return std::nullopt;
    CtpCommand command;
    // Example: "CMD keepalive CTP/1.0" is 21 bytes, giving a 9-byte name "keepalive".
    command.name = line.substr(4, line.size() - 12);
    if (command.name.find(' ') != std::string::npos) return std::nullopt;
    auto options = OptionLines(body);
    if (!options) return std::nullopt;
    command.options = std::move(*options);
    return command;
}

std::string EncodeCtpAnswer(int status, std::string_view reason, std::string_view body) {
    return "CTP/1.0 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string EncodeCtpScanLine(const AccessPoint& point, std::size_t index) {
    // 17 characters plus the terminating NUL.
    char bssid[18];
    // The BSSID's last two bytes are index + 1: index 0 gives "...:00:01", index 255 gives
    // "...:01:00".
    std::snprintf(bssid, sizeof bssid, "02:AC:00:00:%02X:%02X",
                  static_cast<unsigned>((index + 1) >> 8) & 0xFF, static_cast<unsigned>(index + 1) & 0xFF);
    return point.ssid + "," + bssid + "," + SecurityFields(point.security) + "," + point.mode + "," +
           point.signal + "\r\n";
}

std::optional<CtpSetIp> DecodeCtpSetIp(std::string_view datagram) {
    if (!datagram.starts_with(kSetIpLine)) return std::nullopt;
    datagram.remove_prefix(kSetIpLine.size());
    const std::size_t end = datagram.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view header = datagram.substr(0, end);
    if (!header.starts_with("Content-Length:")) return std::nullopt;
    // 15 is the length of "Content-Length:"; one optional space after it is allowed.
    header.remove_prefix(15);
    if (header.starts_with(' ')) header.remove_prefix(1);
    // At most 9 digits keeps the std::stoul below in range.
    if (header.empty() || header.size() > 9 ||
        header.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // The length counts everything after the header line, the "\r\n" that ends the head included.
    const std::string_view body = datagram.substr(end + 2);
    // Example: "Content-Length: 20" needs exactly 20 bytes after its line, starting with "\r\n".
    if (body.size() != std::stoul(std::string(header)) || !body.starts_with("\r\n")) return std::nullopt;
    const auto options = OptionLines(body.substr(2));
    if (!options) return std::nullopt;
    CtpSetIp setting;
    // These three options are required; the rest stay unset when absent, and for a repeated option
    // the last value wins.
    bool sn = false, interface = false, password = false;
    for (const auto& [name, value] : *options) {
        if (name == "sn") {
            setting.serial = value;
            sn = true;
        } else if (name == "interface") {
            setting.interface = value;
            interface = true;
        } else if (name == "pswd") {
            setting.password = value;
            password = true;
        } else if (name == "dhcpen") {
            setting.dhcp = value;
        } else if (name == "ip") {
            setting.ip = value;
        } else if (name == "netmask") {
            setting.netmask = value;
        } else if (name == "defgw") {
            setting.gateway = value;
        } else if (name == "name") {
            setting.name = value;
        } else if (name == "mdns") {
            setting.dns1 = value;
        } else if (name == "sdns") {
            setting.dns2 = value;
        } else if (name == "mac") {
            setting.mac = value;
        } else if (name == "port") {
            setting.httpPort = value;
        }
    }
    if (!sn || !interface || !password) return std::nullopt;
    return setting;
}

void CtpModule::OnDatagram(const Datagram& datagram, ModuleContext& context) {
    // Without TCP a setip datagram falls through to the search check, fails it and is counted as
    // ignored.
    if (tcp_ && datagram.bytes.starts_with(kSetIpLine)) {
        if (auto setting = DecodeCtpSetIp(datagram.bytes))
            TakeSetIp(*setting, context);
        else
            ++ignored_;
        return;
    }
    if (!IsCtpSearch(datagram.bytes)) {
        ++ignored_;
        return;
    }
    ++searches_;
    // Each answering camera sends its own reply to the searcher's address.
    for (const Camera& camera : context.cameras().Answering(Family::Ctp)) {
        SendCounted(context, replies_, datagram.from, EncodeCtpReply(camera), camera.ip);
    }
}

void CtpModule::TakeSetIp(const CtpSetIp& setting, ModuleContext& context) {
    // Every camera hears the broadcast; the one with that serial number at that address takes it.
    bool named = false;
    for (const Camera& camera : context.cameras().Answering(Family::Ctp)) {
        // Both the serial and the current address must match; any number of cameras could match,
        // and each is handled.
        if (camera.serial != setting.serial || camera.ip != setting.interface) continue;
        named = true;
        // A wrong password is counted per matching camera, yet still marks the setip as named, so
        // it is not also counted as ignored.
        if (setting.password != camera.password) {
            ++refused_;
            continue;
        }
        // The MAC line carries the camera's own MAC; a camera cannot take another one.
        context.TakeSettings(camera.mac, [&](Camera& c) {
            // Only the exact text "1" turns DHCP on; any other value turns it off.
            if (setting.dhcp) c.dhcp = *setting.dhcp == "1";
            if (setting.ip) c.ip = *setting.ip;
            if (setting.netmask) c.netmask = *setting.netmask;
            if (setting.gateway) c.gateway = *setting.gateway;
            if (setting.name) c.name = *setting.name;
            if (setting.dns1) c.dns1 = *setting.dns1;
            if (setting.dns2) c.dns2 = *setting.dns2;
            if (setting.httpPort) c.httpPort = *setting.httpPort;
        });
        ++settings_;
    }
    if (!named) ++ignored_;
}

TcpReply CtpModule::OnTcpRequest(const TcpRequest& request, ModuleContext& context) {
    ++commands_;
    const auto camera = context.cameras().Find(request.mac);
    // An unknown or silent camera gets a default TcpReply, before any parsing.
    if (!camera || camera->ctpMode == CtpMode::Silent) return {};
    const auto command = ParseCtpCommand(request.head, request.body);
    bool restart = false;
    TcpReply reply;
    // A parse failure reaches Answer as a null command, which yields 400 and sets close.
    reply.bytes = Answer(*camera, command ? &*command : nullptr, restart, reply.close, context);
    switch (camera->ctpMode) {
    case CtpMode::Split:
        // The split falls right after the blank line, so the head and body go out separately with
        // the camera's pause between them.
        reply.splitAt = reply.bytes.find("\r\n\r\n") + 4;
        reply.pause = std::chrono::milliseconds(camera->ctpDelayMs);
        break;
    case CtpMode::Slow:
        reply.delay = std::chrono::milliseconds(camera->ctpDelayMs);
        break;
    case CtpMode::BadLength: {
        // Re-framed with a length 10 more than the body it carries.
        const std::size_t head = reply.bytes.find("\r\n\r\n") + 4;
        // 17 is the length of "\r\nContent-Length:", so lengthLine points at the first digit.
        const std::size_t lengthLine = reply.bytes.find("\r\nContent-Length:") + 17;
        // Keeps everything up to the colon, writes the inflated number, then resumes at the
        // "\r\n\r\n". Example: body "\r\n" (2 bytes) is announced as 12.
        reply.bytes = reply.bytes.substr(0, lengthLine) + std::to_string(reply.bytes.size() - head + 10) +
                      reply.bytes.substr(head - 4);
        break;
    }
    case CtpMode::Normal:
    case CtpMode::Silent:
        break;
    }
    // The restart goes through TakeSettings with an edit that changes nothing, after the reply has
    // been built.
    if (restart) context.TakeSettings(camera->mac, [](Camera&) {});
    return reply;
}

std::string CtpModule::Answer(const Camera& camera, const CtpCommand* command, bool& restart, bool& close,
                              ModuleContext& context) {
    // Only an unframed request closes the session; a 400 for a missing "-login" keeps it open.
    if (!command) {
        close = true;
        return EncodeCtpAnswer(400, "Bad Request", "\r\n");
    }
    const std::string& name = command->name;
    if (name == "keepalive") return EncodeCtpAnswer(200, "OK", "\r\n");
    if (name == "cfgusr") {
        const std::string* login = Option(*command, "login");
        if (!login) return EncodeCtpAnswer(400, "Bad Request", "\r\n");
        // The split is at the first colon, so the password may itself contain colons.
        const std::size_t colon = login->find(':');
        const bool accepted = colon != std::string::npos && login->substr(0, colon) == camera.user &&
                              login->substr(colon + 1) == camera.password;
        if (accepted) return EncodeCtpAnswer(200, "OK", "\r\n");
        ++denied_;
        return EncodeCtpAnswer(401, "Unauthorized", "\r\n");
    }
    if (name == "getoraystate") return EncodeCtpAnswer(200, "OK", "-status " + camera.ddnsState + "\r\n\r\n");
    if (name == "cfgwnic") {
        // "-list" reads, whatever its value; otherwise only the options present are written, and
        // "cfgwnic" with none still answers 200.
        if (Option(*command, "list"))
            return EncodeCtpAnswer(200, "OK",
                                   "-enable " + camera.wifiEnable + "\r\n-ssid " + camera.wifiSsid +
                                       "\r\n-authmode " + camera.wifiAuthMode + "\r\n-encryptype " +
                                       camera.wifiEncrypType + "\r\n-key " + camera.wifiPsk + "\r\n-dhcpen " +
                                       camera.wifiDhcp + "\r\n\r\n");
        context.cameras().Update(camera.mac, [&](Camera& c) {
            const std::pair<const char*, std::string Camera::*> fields[] = {
                {"enable", &Camera::wifiEnable},     {"ssid", &Camera::wifiSsid},
                {"authmode", &Camera::wifiAuthMode}, {"encryptype", &Camera::wifiEncrypType},
                {"key", &Camera::wifiPsk},           {"dhcpen", &Camera::wifiDhcp}};
            for (const auto& [option, field] : fields)
                if (const std::string* value = Option(*command, option)) c.*field = *value;
        });
        return EncodeCtpAnswer(200, "OK", "\r\n");
    }
    if (name == "iwlist") {
        std::string body;
        // Access points that do not parse give an empty list, so the body is just the closing
        // "\r\n".
        const auto points = ParseAccessPoints(camera.accessPoints).value_or(std::vector<AccessPoint>{});
        for (std::size_t i = 0; i < points.size(); ++i)
            body += EncodeCtpScanLine(points[i], i);
        return EncodeCtpAnswer(200, "OK", body + "\r\n");
    }
    // Sets both flags; OnTcpRequest carries out the restart only after the reply is shaped.
    if (name == "restart") {
        restart = true;
        close = true;
        return EncodeCtpAnswer(200, "OK", "\r\n");
    }
    return EncodeCtpAnswer(501, "Not Implemented", "\r\n");
}

StreamStep CtpModule::OnTcpStream(std::string_view buffered, bool peerClosed,
                                  std::unique_ptr<TcpStream>& stream, std::string_view mac,
                                  ModuleContext& context) {
    const auto camera = context.cameras().Find(mac);
    // Silent cameras leave the stream unclaimed, as in OnTcpRequest.
    if (!camera || camera->ctpMode == CtpMode::Silent) return {};
    return upgrade_.OnStream(buffered, peerClosed, stream, *camera, context);
}

std::string CtpModule::Stats() const {
    std::string out = " ctp.searches=" + std::to_string(searches_.load()) +
                      " ctp.replies=" + std::to_string(replies_.load()) +
                      " ctp.ignored=" + std::to_string(ignored_.load());
    // Session, setip and upgrade counters appear only with TCP on, when they can change.
    if (tcp_)
        out += " ctp.commands=" + std::to_string(commands_.load()) +
               " ctp.denied=" + std::to_string(denied_.load()) +
               " ctp.settings=" + std::to_string(settings_.load()) +
               " ctp.refused=" + std::to_string(refused_.load()) + upgrade_.Stats();
    return out;
}

} // namespace qm::camsim
