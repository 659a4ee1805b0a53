/*
 * Builds and parses the binary family's discovery datagrams and dispatches them for BinaryModule.
 * Every reply starts with Header, and the 128-byte device block from EncodeBinaryDeviceBlock is
 * the core of the announcement, device answer and DDNS answer. OnDatagram answers an exact search
 * from every answering binary camera; otherwise it recognises a request or setting by kind and
 * exact size and finds the camera by the MAC in the block at offset 8. It then either applies the
 * new block through TakeSettings or sends an answer, and the atomic counters it updates feed
 * Stats.
 */
#include "camsim/BinaryFamily.h"

#include "camsim/Wire.h"

#include <cstdio>
#include <optional>

namespace qm::camsim {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kBlockSize = 128;
// 136 bytes: header plus one block, for both request kinds.
constexpr std::size_t kRequestSize = kHeaderSize + kBlockSize; // 0x0F12 and 0x0F0F
// 264 bytes: header, the camera's current block, then the new one.
constexpr std::size_t kSettingSize = kHeaderSize + 2 * kBlockSize;
constexpr std::size_t kDdnsAnswerSize = 400;

// A header for a datagram of size bytes in all.
std::string Header(const Camera& camera, std::uint16_t kind, std::size_t size) {
    // Zero-filled to its full size, so unwritten fields and text terminators are 0.
    std::string out(size, '\0');
    out[0] = 0x10;
    out[1] = 0x10;
    wire::PutLe16(out, 2, kind);
    const auto mac = MacBytes(camera.mac);
    // Bytes 4 and 5 of the MAC fill the echoed value; with an unparsable MAC they stay zero.
    if (mac) wire::PutBytes(out, 4, std::string_view(reinterpret_cast<const char*>(mac->data()) + 4, 2));
    // The length excludes the header: a 140-byte announcement writes 132.
    wire::PutLe16(out, 6, static_cast<std::uint16_t>(size - kHeaderSize));
    return out;
}

// A request of this kind and its exact size, with the length the program writes.
bool IsRequest(std::string_view datagram, std::uint16_t kind, std::size_t size) {
    // Size and written length must agree: a device request must be 136 bytes carrying 128 at
    // offset 6.
    return datagram.size() == size && wire::Byte(datagram, 0) == 0x10 && wire::Byte(datagram, 1) == 0x10 &&
           wire::Le16(datagram, 2) == kind && wire::Le16(datagram, 6) == size - kHeaderSize;
}

// Returns the first answering camera whose canonical MAC equals mac; mac itself is compared as
// given.
std::optional<Camera> AnsweringWithMac(const CameraTable& cameras, const std::string& mac) {
    for (const Camera& camera : cameras.Answering(Family::Binary))
        if (CanonicalMac(camera.mac) == mac) return camera;
    return std::nullopt;
}

} // namespace

bool IsBinarySearch(std::string_view datagram) {
    return datagram == std::string_view("\x10\x10\x01\x0F\0\0\0\0", 8);
}

std::string EncodeBinaryDeviceBlock(const Camera& camera) {
    std::string out(kBlockSize, '\0');
    wire::PutText(out, 0, 16, camera.ip);
    wire::PutText(out, 16, 16, camera.netmask);
    wire::PutText(out, 32, 16, camera.gateway);
    wire::PutText(out, 48, 16, camera.dns1);
    wire::PutText(out, 64, 16, camera.dns2);
    wire::PutLe16(out, 80, wire::PortNumber(camera.httpPort));
    wire::PutLe16(out, 86, wire::PortNumber(camera.dataPort));
    if (const auto mac = MacBytes(camera.mac))
        wire::PutBytes(out, 88, std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size()));
    wire::PutLe16(out, 94, camera.extraWord);
    // The serial's hex text fills 7 bytes at 96..102, just before the DHCP flag at 103.
    wire::PutBytes(out, 96, wire::HexBytes(camera.serial, 7));
    out[103] = camera.dhcp ? 1 : 0;
    // Writing 23 bytes leaves byte 127, the block's last, as zero.
    wire::PutText(out, 104, 23, camera.name);
    return out;
}

std::string EncodeBinaryAnnouncement(const Camera& camera) {
    // 12 + 128 = 140 bytes; bytes 8..11 stay zero.
    std::string out = Header(camera, kBinaryAnnouncement, 12 + kBlockSize);
    wire::PutBytes(out, 12, EncodeBinaryDeviceBlock(camera));
    return out;
}

std::string EncodeBinaryDeviceAnswer(const Camera& camera) {
    // The version's terminator is the last byte.
    std::string out =
        Header(camera, kBinaryDeviceBlock, kHeaderSize + kBlockSize + camera.version.size() + 1);
    wire::PutBytes(out, 8, EncodeBinaryDeviceBlock(camera));
    wire::PutBytes(out, 136, camera.version);
    return out;
}

std::string EncodeBinaryDdnsAnswer(const Camera& camera) {
    std::string out = Header(camera, kBinaryDdnsBlock, kDdnsAnswerSize);
    wire::PutBytes(out, 8, EncodeBinaryDeviceBlock(camera));
    // Each length stops before the next field, so a zero byte always remains: 142+129=271,
    // 272+63=335, 336+63=399.
    wire::PutText(out, 142, 129, camera.ddnsServer);
    wire::PutText(out, 272, 63, camera.ddnsUser);
    wire::PutText(out, 336, 63, camera.ddnsPassword);
    return out;
}

std::string BinaryBlockMac(std::string_view datagram, std::size_t offset) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", wire::Byte(datagram, offset + 88),
                  wire::Byte(datagram, offset + 89), wire::Byte(datagram, offset + 90),
                  wire::Byte(datagram, offset + 91), wire::Byte(datagram, offset + 92),
                  wire::Byte(datagram, offset + 93));
    return text;
}

void BinaryModule::OnDatagram(const Datagram& datagram, ModuleContext& context) {
    const std::string_view bytes = datagram.bytes;
    // A search gets one reply per answering camera, each sent back to the sender.
    if (IsBinarySearch(bytes)) {
        ++searches_;
        for (const Camera& camera : context.cameras().Answering(Family::Binary))
            SendCounted(context, replies_, datagram.from, EncodeBinaryAnnouncement(camera), camera.ip);
        return;
    }
    // Requests and settings are broadcast to every camera; each names its camera by the MAC of the
    // device block at offset 8 (for a setting: the camera's current block).
    const bool deviceRequest = IsRequest(bytes, kBinaryDeviceRequest, kRequestSize);
    const bool ddnsRequest = IsRequest(bytes, kBinaryDdnsRequest, kRequestSize);
    const bool setting = IsRequest(bytes, kBinarySetting, kSettingSize);
    // Only a recognised request or setting is looked up; anything else, or a MAC matching no
    // answering camera, counts as ignored.
    const auto camera = deviceRequest || ddnsRequest || setting
                            ? AnsweringWithMac(context.cameras(), BinaryBlockMac(bytes, 8))
                            : std::nullopt;
    if (!camera) {
        ++ignored_;
        return;
    }
    if (setting) {
        // The new block follows the current one.
        const std::string_view block = bytes.substr(kHeaderSize + kBlockSize);
        context.TakeSettings(camera->mac, [&](Camera& c) {
            c.ip = wire::Text(block, 0, 16);
            c.netmask = wire::Text(block, 16, 16);
            c.gateway = wire::Text(block, 32, 16);
            c.dns1 = wire::Text(block, 48, 16);
            c.dns2 = wire::Text(block, 64, 16);
            // Ports arrive as 16-bit numbers and are stored back as decimal text.
            c.httpPort = std::to_string(wire::Le16(block, 80));
            c.dataPort = std::to_string(wire::Le16(block, 86));
            c.dhcp = wire::Byte(block, 103) != 0;
            c.name = wire::Text(block, 104, 24);
        });
        ++settings_;
        return;
    }
    ++requests_;
    // Past the setting branch, a recognised message is a device or DDNS request.
    const std::string answer =
        deviceRequest ? EncodeBinaryDeviceAnswer(*camera) : EncodeBinaryDdnsAnswer(*camera);
    SendCounted(context, replies_, datagram.from, answer, camera->ip);
}

TcpReply BinaryModule::OnTcpRequest(const TcpRequest& request, ModuleContext& context) {
    // HTTP on the camera's port goes to the shared camera HTTP handling with this module's
    // counters.
    return ServeCameraHttp(Family::Binary, request, context, http_);
}

std::string BinaryModule::Stats() const {
    std::string out = " binary.searches=" + std::to_string(searches_.load()) +
                      " binary.requests=" + std::to_string(requests_.load()) +
                      " binary.replies=" + std::to_string(replies_.load()) +
                      " binary.settings=" + std::to_string(settings_.load()) +
                      " binary.ignored=" + std::to_string(ignored_.load());
    // HTTP counts are added only when the TCP servers are on.
    if (tcp_) out += HttpStats(Family::Binary, http_);
    return out;
}

} // namespace qm::camsim
