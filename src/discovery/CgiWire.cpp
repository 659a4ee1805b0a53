/*
 * Builds and reads the CGI family's "DH" datagrams: a 4-byte header of 'D', 'H' and a
 * little-endian kind, followed by a body of fixed-offset fields. SearchRequest and BuildSetting
 * write the header through PutHeader. KindOf checks the header and is the gate that
 * DecodeSearchAnswer and DecodeSettingAnswer pass before they read anything past offset 4. No
 * state is kept; every function works only on the bytes it is given.
 */
#include "discovery/CgiWire.h"

#include "discovery/BinaryWire.h"
#include "discovery/WireBytes.h"
#include "protocols/ToolsNet.h"

#include <algorithm>

namespace qm::cgi {

namespace {
using wire::Bytes;

// Writes each of the first six bytes as two upper-case hex digits into a string pre-filled with
// ':', so positions 2, 5, 8, 11 and 14 stay as separators; a byte 0x0A becomes "0A". The caller
// must pass at least six bytes.
std::string MacText(Bytes mac) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(17, ':');
    for (std::size_t i = 0; i < 6; ++i) {
        out[3 * i] = kDigits[mac[i] >> 4];
        out[3 * i + 1] = kDigits[mac[i] & 15];
    }
    return out;
}

void PutHeader(std::span<std::uint8_t> out, std::uint16_t kind) {
    out[0] = 'D';
    out[1] = 'H';
    wire::PutU16Le(out, 2, kind);
}
} // namespace

std::vector<std::uint8_t> SearchRequest() {
    std::vector<std::uint8_t> d(kHeaderSize);
    PutHeader(d, kKindSearch);
    return d;
}

std::optional<std::uint16_t> KindOf(std::span<const std::uint8_t> d) {
    if (d.size() < kHeaderSize || d[0] != 'D' || d[1] != 'H') return std::nullopt;
    return wire::U16Le(d, 2);
}

std::optional<TDevInfo> DecodeSearchAnswer(std::span<const std::uint8_t> datagram) {
    // The cut comes before any check, so every later offset is read from at most 1024 bytes.
    Bytes d = datagram.first(std::min(datagram.size(), kDatagramMax));
    // kAnswerMin is 92, so the fixed reads up to the HTTP port at body offsets 86..87 are always
    // in range.
    if (KindOf(d) != kKindAnswer || d.size() < kAnswerMin) return std::nullopt;
    Bytes b = d.subspan(kHeaderSize);
    TDevInfo r;
    r.IP = wire::AddressText(b, 0, 16);
    if (r.IP.empty()) return std::nullopt;
    r.Flags = 0;
    r.Family = dfCgi;
    r.Netmask = wire::AddressText(b, 16, 16);
    r.Gateway = wire::AddressText(b, 32, 16);
    r.Dns1 = wire::AddressText(b, 48, 16);
    r.Dns2 = wire::AddressText(b, 64, 16);
    r.Mac = MacText(b.subspan(80, 6));
    r.MacKey = NormalizeMac(r.Mac);
    r.HttpPort = wire::U16Le(b, 86);
    r.Serial = wire::Text(b, 88, 32);
    r.Name = wire::Text(b, 120, 80);
    r.Version = wire::Text(b, 200, 16);
    r.LoginUser = wire::Text(b, 232, 32);
    r.LoginPassword = wire::Text(b, 264, 32);
    // Only a flag byte of 1 gives IpMode 1; 0 or any other value gives 2. BuildSetting writes the
    // reverse mapping.
    r.IpMode = wire::U8(b, 297) == 1 ? 1 : 2;
    r.DdnsServer = wire::Text(b, 320, 64);
    r.DdnsHost = wire::Text(b, 384, 64);
    r.DdnsUser = wire::Text(b, 448, 32);
    r.DdnsPassword = wire::Text(b, 480, 32);
    // These four fields are fixed values and are not read from the datagram.
    r.Reserved1 = 0;
    r.DdnsEnabled = 1;
    r.DdnsPort = 808;
    r.PortMapMode = 0;
    return r;
}

std::optional<std::vector<std::uint8_t>> BuildSetting(std::string_view user, std::string_view password,
                                                      const TDevInfo& newRecord) {
    // HexToBytes must yield exactly six bytes; any other result refuses the whole setting.
    auto mac = HexToBytes(newRecord.MacKey.empty() ? NormalizeMac(newRecord.Mac) : newRecord.MacKey, 6);
    if (!mac || !net::IsDottedIPv4(newRecord.IP)) return std::nullopt;
    // The buffer is zero-filled, so every byte that is not written below, such as the serial at
    // 88..119 and everything after 297, goes out as 0.
    std::vector<std::uint8_t> d(kSettingSize, 0);
    PutHeader(d, kKindSetting);
    auto b = std::span(d).subspan(kHeaderSize);
    wire::PutText(b, 0, 16, newRecord.IP);
    wire::PutText(b, 16, 16, newRecord.Netmask);
    wire::PutText(b, 32, 16, newRecord.Gateway);
    wire::PutText(b, 48, 16, newRecord.Dns1);
    wire::PutText(b, 64, 16, newRecord.Dns2);
    std::copy(mac->begin(), mac->end(), b.begin() + 80);
    wire::PutU16Le(b, 86, newRecord.HttpPort);
    wire::PutText(b, 120, 80, newRecord.Name);
    wire::PutText(b, 200, 32, newRecord.Version);
    wire::PutText(b, 232, 32, user);
    wire::PutText(b, 264, 32, password);
    b[297] = newRecord.IpMode == 2 ? 0 : 1;
    return d;
}

std::optional<bool> DecodeSettingAnswer(std::span<const std::uint8_t> d) {
    if (KindOf(d) != kKindSettingAnswer) return std::nullopt;
    // A 0x0802 answer shorter than 328 bytes is a refusal (false), not "no answer"; 324 + 4 bytes
    // is exactly kSettingAnswerSize.
    return d.size() >= kSettingAnswerSize && wire::U32Le(d, 324) == kSettingTaken;
}

} // namespace qm::cgi
