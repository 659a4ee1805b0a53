#pragma once
// The small UDP protocol between the stand-in vendor search library (libDVSNETClient.so) and the
// simulator's vendor-library cameras. Header-only, without dependencies, so that the library and the
// simulator read and write the same layout.
//
// Cameras listen on UDP port 7701 (kVendorPort). Integers are little-endian. A text(n) field holds the
// text's bytes padded with NUL bytes; a text of n bytes fills it without terminator, a longer one is
// cut to n bytes. Readers take a field's bytes up to its first NUL.
//
// Header, 8 bytes, in every datagram:
//   0  4  magic "DVSN"
//   4  1  version, 1
//   5  1  kind: 1 search, 2 search answer, 3 setting, 4 setting answer
//   6  2  token: chosen by the library for one search or one setting and echoed in the answers, so
//         that answers to an earlier search or to another program's request are told apart
//
// Search (kind 1): the header alone, 8 bytes, broadcast by the library to port 7701 from a port of
// its own, again every second while the search lasts.
//
// Search answer (kind 2), 172 bytes, from each camera to the address and port the search came from:
//   8   6   MAC bytes
//  14   2   HTTP port
//  16   2   data (media) port
//  18   2   auxiliary port
//  20   1   1 when the camera takes its address by DHCP, 0 for a static address
//  21   3   0
//  24   4   a value of the camera's own (signed)
//  28  64   name, UTF-8, text(64)
//  92  16   IP address, dotted, text(16)
// 108  16   netmask
// 124  16   gateway
// 140  16   extra address
// 156  16   DNS server
//
// Setting (kind 3), 236 bytes, broadcast by the library to port 7701: the new values in the search
// answer's layout (bytes 8..171; the value at 24 is 0), then
//  172  32  camera account user, text(32)
//  204  32  camera account password, text(32)
// Only the camera with that MAC acts on it. It answers, and when it took the settings it restarts with
// them (silent for a while, then answering with the new values from its new address).
//
// Setting answer (kind 4), 16 bytes, to the address and port the setting came from:
//   8   6   MAC bytes of the camera
//  14   1   status: 0 taken, 1 account refused, 2 values refused (not an address, port 0)
//  15   1   0

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace qm::vendorwire {

inline constexpr std::uint16_t kVendorPort = 7701;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kAnswerSize = 172;
inline constexpr std::size_t kSettingSize = 236;
inline constexpr std::size_t kSettingAnswerSize = 16;

enum Kind : std::uint8_t { kSearch = 1, kSearchAnswer = 2, kSetting = 3, kSettingAnswer = 4 };
enum Status : std::uint8_t { kTaken = 0, kAccountRefused = 1, kValuesRefused = 2 };

using Mac = std::array<std::uint8_t, 6>;

// The values a search answer reports and a setting carries.
struct Values {
    Mac mac{};
    std::uint16_t httpPort = 0;
    std::uint16_t dataPort = 0;
    std::uint16_t auxPort = 0;
    bool dhcp = false;
    std::int32_t value = 0;
    std::string name;
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::string extra;
    std::string dns;
};

struct Setting {
    Values values;
    std::string user;
    std::string password;
};

struct SettingAnswer {
    Mac mac{};
    std::uint8_t status = 0;
};

namespace detail {

inline void PutU16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}
inline std::uint16_t U16(std::string_view in, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(in[at]) |
                                      static_cast<std::uint8_t>(in[at + 1]) << 8);
}
inline void PutText(std::string& out, std::size_t at, std::size_t width, std::string_view text) {
    out.replace(at, std::min(width, text.size()), text.substr(0, width));
}
inline std::string Text(std::string_view in, std::size_t at, std::size_t width) {
    std::string_view field = in.substr(at, width);
    return std::string(field.substr(0, field.find('\0')));
}
inline std::string Header(Kind kind, std::uint16_t token, std::size_t size) {
    std::string out(size, '\0');
    out.replace(0, 4, "DVSN");
    out[4] = 1;
    out[5] = static_cast<char>(kind);
    PutU16(out, 6, token);
    return out;
}
inline void PutValues(std::string& out, const Values& v) {
    out.replace(8, 6, reinterpret_cast<const char*>(v.mac.data()), 6);
    PutU16(out, 14, v.httpPort);
    PutU16(out, 16, v.dataPort);
    PutU16(out, 18, v.auxPort);
    out[20] = v.dhcp ? 1 : 0;
    const auto value = static_cast<std::uint32_t>(v.value);
    for (int i = 0; i < 4; ++i)
        out[24 + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    PutText(out, 28, 64, v.name);
    PutText(out, 92, 16, v.ip);
    PutText(out, 108, 16, v.netmask);
    PutText(out, 124, 16, v.gateway);
    PutText(out, 140, 16, v.extra);
    PutText(out, 156, 16, v.dns);
}
inline Values GetValues(std::string_view in) {
    Values v;
    std::memcpy(v.mac.data(), in.data() + 8, 6);
    v.httpPort = U16(in, 14);
    v.dataPort = U16(in, 16);
    v.auxPort = U16(in, 18);
    v.dhcp = in[20] == 1;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[24 + i])) << (8 * i);
    v.value = static_cast<std::int32_t>(value);
    v.name = Text(in, 28, 64);
    v.ip = Text(in, 92, 16);
    v.netmask = Text(in, 108, 16);
    v.gateway = Text(in, 124, 16);
    v.extra = Text(in, 140, 16);
    v.dns = Text(in, 156, 16);
    return v;
}

} // namespace detail

// The header's kind and token when the datagram begins with a header of this protocol.
struct HeaderInfo {
    Kind kind;
    std::uint16_t token;
};
inline std::optional<HeaderInfo> ReadHeader(std::string_view d) {
    if (d.size() < kHeaderSize || d.substr(0, 4) != "DVSN" || d[4] != 1) return std::nullopt;
    return HeaderInfo{static_cast<Kind>(static_cast<std::uint8_t>(d[5])), detail::U16(d, 6)};
}

inline std::string EncodeSearch(std::uint16_t token) {
    return detail::Header(kSearch, token, kHeaderSize);
}

inline std::string EncodeSearchAnswer(std::uint16_t token, const Values& v) {
    std::string out = detail::Header(kSearchAnswer, token, kAnswerSize);
    detail::PutValues(out, v);
    return out;
}
// None unless it is a search answer of at least kAnswerSize bytes (bytes beyond are ignored).
inline std::optional<Values> DecodeSearchAnswer(std::string_view d) {
    auto h = ReadHeader(d);
    if (!h || h->kind != kSearchAnswer || d.size() < kAnswerSize) return std::nullopt;
    return detail::GetValues(d);
}

inline std::string EncodeSetting(std::uint16_t token, const Setting& s) {
    std::string out = detail::Header(kSetting, token, kSettingSize);
    Values v = s.values;
    v.value = 0;
    detail::PutValues(out, v);
    detail::PutText(out, 172, 32, s.user);
    detail::PutText(out, 204, 32, s.password);
    return out;
}
// None unless it is a setting of exactly kSettingSize bytes.
inline std::optional<Setting> DecodeSetting(std::string_view d) {
    auto h = ReadHeader(d);
    if (!h || h->kind != kSetting || d.size() != kSettingSize) return std::nullopt;
    Setting s;
    s.values = detail::GetValues(d);
    s.user = detail::Text(d, 172, 32);
    s.password = detail::Text(d, 204, 32);
    return s;
}

inline std::string EncodeSettingAnswer(std::uint16_t token, const Mac& mac, Status status) {
    std::string out = detail::Header(kSettingAnswer, token, kSettingAnswerSize);
    out.replace(8, 6, reinterpret_cast<const char*>(mac.data()), 6);
    out[14] = static_cast<char>(status);
    return out;
}
// None unless it is a setting answer of at least kSettingAnswerSize bytes.
inline std::optional<SettingAnswer> DecodeSettingAnswer(std::string_view d) {
    auto h = ReadHeader(d);
    if (!h || h->kind != kSettingAnswer || d.size() < kSettingAnswerSize) return std::nullopt;
    SettingAnswer a;
    std::memcpy(a.mac.data(), d.data() + 8, 6);
    a.status = static_cast<std::uint8_t>(d[14]);
    return a;
}

} // namespace qm::vendorwire
