/*
 * Answers the MO_I family's UDP discovery and takes its network settings. OnDatagram sorts each
 * datagram: the exact search is answered once per answering MO_I camera with a datagram built by
 * EncodeMoiAnswer, and a well-formed setting goes to TakeSetting; anything else is only counted.
 * TakeSetting finds the camera by MAC text, checks the account against the stored one cut to the
 * field width, and hands the new network values to the context, which stores them and restarts the
 * camera. HTTP requests pass to ServeCameraHttp, and the counters shared with the other threads
 * are atomics that Stats prints.
 */
#include "camsim/MoiFamily.h"

#include "camsim/Wire.h"

#include <array>

namespace qm::camsim {

namespace {

// Header 23 bytes; the whole setting datagram is 84 (body 61); user and password fields are 13
// bytes each.
constexpr std::size_t kHeaderSize = 23;
constexpr std::size_t kSettingSize = 84;
constexpr std::size_t kAccountWidth = 13;

// The header of a datagram of this kind and body length.
std::string Header(std::uint16_t kind, std::uint32_t bodyLength) {
    // Bytes the puts below do not write stay 0; the body length sits at offset 15, after "MO_I"
    // and the kind.
    std::string out(kHeaderSize, '\0');
    wire::PutText(out, 0, 4, "MO_I");
    wire::PutLe16(out, 4, kind);
    wire::PutLe32(out, 15, bodyLength);
    return out;
}

// A number 0..255 as written in a version; 0 for anything else.
std::uint8_t VersionNumber(std::string_view text) {
    // More than three characters cannot be 0..255. For example, "12" gives 12, while "256", "1a"
    // and "" each give 0.
    if (text.empty() || text.size() > 3) return 0;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 255 ? static_cast<std::uint8_t>(value) : 0;
}

// "a.b.c.d" as four bytes at out[at..]; missing numbers stay 0.
void PutQuad(std::array<std::uint8_t, 8>& out, std::size_t at, std::string_view text) {
    // Stops after four numbers or when the text runs out. "1.2.3" fills 1,2,3,0; an empty piece
    // such as in "1..3" gives 0 for that byte.
    for (std::size_t i = 0; i < 4 && !text.empty(); ++i) {
        const std::size_t dot = text.find('.');
        out[at + i] = VersionNumber(text.substr(0, dot));
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
}

// The eight numbers of "a.b.c.d:e.f.g.h" as bytes.
std::array<std::uint8_t, 8> VersionBytes(std::string_view text) {
    std::array<std::uint8_t, 8> bytes{};
    const std::size_t colon = text.find(':');
    PutQuad(bytes, 0, text.substr(0, colon));
    if (colon != std::string_view::npos) PutQuad(bytes, 4, text.substr(colon + 1));
    return bytes;
}

// Shorter text comes back whole; used to compare only the bytes an account field can carry.
std::string Cut(const std::string& text, std::size_t width) {
    return text.substr(0, width);
}

} // namespace

bool IsMoiSearch(std::string_view datagram) {
    // Header(0, 4) plus the body 0 0 0 1 is 27 bytes; a datagram with any extra or missing byte
    // does not match.
    std::string search = Header(0, 4) + std::string("\0\0\0\1", 4);
    return datagram == search;
}

std::string EncodeMoiAnswer(const Camera& camera) {
    const int body = camera.moiBodyLength;
    // The body length comes from the camera, so the answer is 87, 88 or 218 bytes long and every
    // offset written below fits inside it.
    std::string out = Header(1, static_cast<std::uint32_t>(body));
    out.resize(kHeaderSize + static_cast<std::size_t>(body), '\0');
    // The MAC text goes in right after the 23-byte header; the camera's own name is cut at 21
    // bytes.
    wire::PutText(out, 23, 13, MoiMacText(camera));
    wire::PutText(out, 36, 21, camera.name);
    wire::PutIpv4(out, 57, camera.ip);
    wire::PutIpv4(out, 61, camera.netmask);
    wire::PutIpv4(out, 65, camera.gateway);
    wire::PutIpv4(out, 69, camera.dns1);
    wire::PutIpv4(out, 73, camera.dns2);
    const auto version = VersionBytes(camera.version);
    // The eight version bytes take offsets 77 to 84, right before the port.
    wire::PutBytes(out, 77, std::string_view(reinterpret_cast<const char*>(version.data()), version.size()));
    wire::PutBe16(out, 85, wire::PortNumber(camera.httpPort));
    // A 64-byte body ends with the port at 85..86, so the mode byte only exists from body 65 on.
    if (body >= 65) out[87] = camera.dhcp ? 1 : 0;
    if (body == 195) {
        // Only the 195-byte body has room for the two 65-byte DDNS texts, which end exactly at
        // byte 218.
        wire::PutText(out, 88, 65, camera.ddnsServer);
        wire::PutText(out, 153, 65, camera.ddnsUser);
    }
    return out;
}

std::optional<MoiSetting> DecodeMoiSetting(std::string_view datagram) {
    // Each check must hold: size 84, magic, kind 2 and a body length of 61; bytes 23..26 of the
    // body are never read.
    if (datagram.size() != kSettingSize || datagram.substr(0, 4) != "MO_I" || wire::Le16(datagram, 4) != 2 ||
        wire::Le32(datagram, 15) != kSettingSize - kHeaderSize)
        return std::nullopt;
    MoiSetting setting;
    setting.macText = wire::Text(datagram, 27, 13);
    setting.user = wire::Text(datagram, 40, kAccountWidth);
    setting.password = wire::Text(datagram, 53, kAccountWidth);
    setting.ip = wire::Ipv4Text(datagram, 66);
    setting.netmask = wire::Ipv4Text(datagram, 70);
    setting.gateway = wire::Ipv4Text(datagram, 74);
    setting.dns1 = wire::Ipv4Text(datagram, 78);
    // The port is big-endian here, like the port in the answer, while the header numbers are
    // little-endian.
    setting.httpPort = wire::Be16(datagram, 82);
    return setting;
}

void MoiModule::OnDatagram(const Datagram& datagram, ModuleContext& context) {
    if (IsMoiSearch(datagram.bytes)) {
        // The datagram came on the search socket, so each answer leaves from it, with the camera's
        // IP as the source when SendCounted passes it on.
        ++searches_;
        for (const Camera& camera : context.cameras().Answering(Family::MoI))
            SendCounted(context, replies_, datagram.from, EncodeMoiAnswer(camera), camera.ip);
        return;
    }
    if (auto setting = DecodeMoiSetting(datagram.bytes)) {
        TakeSetting(*setting, context);
        return;
    }
    // Neither a search nor a valid setting.
    ++ignored_;
}

void MoiModule::TakeSetting(const MoiSetting& setting, ModuleContext& context) {
    // Every camera hears the broadcast; the one whose MAC text it names takes it.
    for (const Camera& camera : context.cameras().Answering(Family::MoI)) {
        // MAC texts are compared exactly, so a setting for a camera that is stopped or not in the
        // table falls through to the ignored count.
        if (MoiMacText(camera) != setting.macText) continue;
        // The camera keeps no more of its account than the fields carry.
        if (setting.user != Cut(camera.user, kAccountWidth) ||
            setting.password != Cut(camera.password, kAccountWidth)) {
            // A wrong account ends the search: the first camera with this MAC text decides.
            ++refused_;
            return;
        }
        context.TakeSettings(camera.mac, [&](Camera& c) {
            c.ip = setting.ip;
            c.netmask = setting.netmask;
            c.gateway = setting.gateway;
            c.dns1 = setting.dns1;
            // The port number is stored as text, so 8080 becomes "8080".
            c.httpPort = std::to_string(setting.httpPort);
        });
        ++settings_;
        return;
    }
    ++ignored_;
}

TcpReply MoiModule::OnTcpRequest(const TcpRequest& request, ModuleContext& context) {
    return ServeCameraHttp(Family::MoI, request, context, http_);
}

std::string MoiModule::Stats() const {
    std::string out = " moi.searches=" + std::to_string(searches_.load()) +
                      " moi.replies=" + std::to_string(replies_.load()) +
                      " moi.settings=" + std::to_string(settings_.load()) +
                      " moi.refused=" + std::to_string(refused_.load()) +
                      " moi.ignored=" + std::to_string(ignored_.load());
    // Each part starts with a space, so the modules' stats can be joined as they are.
    if (tcp_) out += HttpStats(Family::MoI, http_);
    return out;
}

} // namespace qm::camsim
