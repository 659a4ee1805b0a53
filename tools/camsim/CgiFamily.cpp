/*
 * Encodes and decodes the CGI family's fixed-layout UDP datagrams and answers them for the cameras
 * in the table. Every datagram starts with a 4-byte header, two letters followed by a
 * little-endian 16-bit kind, and the fields sit at fixed offsets in the zero-filled body after it.
 * OnDatagram answers a search with one datagram per answering CGI camera, or passes a decoded
 * setting to TakeSetting. TakeSetting checks the account, answers, and only then writes the new
 * network settings to the table. HTTP requests go to the shared camera HTTP server, and Stats
 * reports the counters.
 */
#include "camsim/CgiFamily.h"

#include "camsim/Wire.h"

#include <cstdio>

namespace qm::camsim {

namespace {

constexpr std::size_t kBody = 4; // where the body begins
// The answer is 516 bytes in all, and an incoming setting must be exactly 324.
constexpr std::size_t kAnswerSize = kBody + 512;
constexpr std::size_t kSettingSize = kBody + 320;
// The setting answer is 328 bytes, and its value fills the last four.
constexpr std::size_t kSettingAnswerSize = 328;
// The width of the user and password fields, both when written and when compared.
constexpr std::size_t kAccountWidth = 32;

std::string Header(std::uint16_t kind, std::size_t size) {
    // Zero-filled, so unused fields and the padding after text come out as zero bytes.
    std::string out(size, '\0');
    out[0] = 'D';
    out[1] = 'H';
    wire::PutLe16(out, 2, kind);
    return out;
}

} // namespace

// Only this exact 4-byte datagram counts as a search.
bool IsCgiSearch(std::string_view datagram) {
    return datagram == "DH\x01\x01";
}

std::string EncodeCgiAnswer(const Camera& camera) {
    std::string out = Header(0x0801, kAnswerSize);
    wire::PutText(out, kBody + 0, 16, camera.ip);
    wire::PutText(out, kBody + 16, 16, camera.netmask);
    wire::PutText(out, kBody + 32, 16, camera.gateway);
    wire::PutText(out, kBody + 48, 16, camera.dns1);
    wire::PutText(out, kBody + 64, 16, camera.dns2);
    // If the MAC does not parse, its six bytes stay zero.
    if (const auto mac = MacBytes(camera.mac))
        wire::PutBytes(out, kBody + 80,
                       std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size()));
    // The port is kept as text in the table and written as a 16-bit number; text that reads as 0
    // is written as 0.
    wire::PutLe16(out, kBody + 86, wire::PortNumber(camera.httpPort));
    wire::PutText(out, kBody + 88, 32, camera.serial);
    wire::PutText(out, kBody + 120, 80, camera.name);
    wire::PutText(out, kBody + 200, 16, camera.version);
    wire::PutText(out, kBody + 232, kAccountWidth, camera.user);
    wire::PutText(out, kBody + 264, kAccountWidth, camera.password);
    out[kBody + 297] = camera.dhcp ? 1 : 0;
    wire::PutText(out, kBody + 320, 64, camera.ddnsServer);
    wire::PutText(out, kBody + 384, 64, camera.ddnsHost);
    wire::PutText(out, kBody + 448, 32, camera.ddnsUser);
    wire::PutText(out, kBody + 480, 32, camera.ddnsPassword);
    return out;
}

std::string EncodeCgiSettingAnswer(std::uint32_t value) {
    std::string out = Header(0x0802, kSettingAnswerSize);
    wire::PutLe32(out, 324, value);
    return out;
}

std::optional<CgiSetting> DecodeCgiSetting(std::string_view datagram) {
    // Any other size, letter pair or kind is not a setting, and OnDatagram counts it as ignored.
    if (datagram.size() != kSettingSize || datagram.substr(0, 2) != "DH" || wire::Le16(datagram, 2) != 0x0102)
        return std::nullopt;
    const std::string_view body = datagram.substr(kBody);
    CgiSetting setting;
    char mac[18];
    // Formats the six MAC bytes at body offset 80 as uppercase hex pairs separated by colons: 17
    // characters plus the terminator fill mac.
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", wire::Byte(body, 80),
                  wire::Byte(body, 81), wire::Byte(body, 82), wire::Byte(body, 83), wire::Byte(body, 84),
                  wire::Byte(body, 85));
    setting.mac = mac;
    setting.ip = wire::Text(body, 0, 16);
    setting.netmask = wire::Text(body, 16, 16);
    setting.gateway = wire::Text(body, 32, 16);
    setting.dns1 = wire::Text(body, 48, 16);
    setting.dns2 = wire::Text(body, 64, 16);
    setting.httpPort = wire::Le16(body, 86);
    setting.name = wire::Text(body, 120, 80);
    setting.user = wire::Text(body, 232, kAccountWidth);
    setting.password = wire::Text(body, 264, kAccountWidth);
    // Only a byte of exactly 1 means DHCP.
    setting.dhcp = wire::Byte(body, 297) == 1;
    return setting;
}

void CgiModule::OnDatagram(const Datagram& datagram, ModuleContext& context) {
    if (IsCgiSearch(datagram.bytes)) {
        ++searches_;
        // Each answering camera sends its own answer, counted in replies_ and sent from the
        // camera's address.
        for (const Camera& camera : context.cameras().Answering(Family::Cgi))
            SendCounted(context, replies_, datagram.from, EncodeCgiAnswer(camera), camera.ip);
        return;
    }
    if (auto setting = DecodeCgiSetting(datagram.bytes)) {
        TakeSetting(*setting, datagram.from, context);
        return;
    }
    // The search answers and setting answers of other cameras come here too.
    ++ignored_;
}

// Only the first answering CGI camera with the datagram's MAC is handled. A datagram with no match
// is counted as ignored.
void CgiModule::TakeSetting(const CgiSetting& setting, const sockaddr_in& from, ModuleContext& context) {
    for (const Camera& camera : context.cameras().Answering(Family::Cgi)) {
        if (CanonicalMac(camera.mac) != setting.mac) continue;
        // The camera's own user and password are cut to the field width, so longer ones can still
        // match what fits on the wire.
        const bool accepted = setting.user == camera.user.substr(0, kAccountWidth) &&
                              setting.password == camera.password.substr(0, kAccountWidth);
        ++(accepted ? settings_ : refused_);
        // The camera answers first and restarts after, so a late answer still leaves from its old
        // address.
        auto answer = [setting, from, accepted, mac = camera.mac, ip = camera.ip, refusal = camera.refusal,
                       this](ModuleContext& later) {
            // A refused setting is answered with the camera's own refusal value.
            SendCounted(later, replies_, from, EncodeCgiSettingAnswer(accepted ? kCgiAccepted : refusal), ip);
            if (!accepted) return;
            later.TakeSettings(mac, [&](Camera& c) {
                c.ip = setting.ip;
                c.netmask = setting.netmask;
                c.gateway = setting.gateway;
                c.dns1 = setting.dns1;
                c.dns2 = setting.dns2;
                // The table keeps the port as decimal text, so port 80 becomes "80".
                c.httpPort = std::to_string(setting.httpPort);
                c.name = setting.name;
                c.dhcp = setting.dhcp;
            });
        };
        if (camera.answerDelayMs > 0)
            context.Later(std::chrono::milliseconds(camera.answerDelayMs), std::move(answer));
        else
            answer(context);
        return;
    }
    ++ignored_;
}

TcpReply CgiModule::OnTcpRequest(const TcpRequest& request, ModuleContext& context) {
    return ServeCameraHttp(Family::Cgi, request, context, http_);
}

std::string CgiModule::Stats() const {
    std::string out = " cgi.searches=" + std::to_string(searches_.load()) +
                      " cgi.replies=" + std::to_string(replies_.load()) +
                      " cgi.settings=" + std::to_string(settings_.load()) +
                      " cgi.refused=" + std::to_string(refused_.load()) +
                      " cgi.ignored=" + std::to_string(ignored_.load());
    // HTTP statistics are appended only when tcp_ is set.
    if (tcp_) out += HttpStats(Family::Cgi, http_);
    return out;
}

} // namespace qm::camsim
