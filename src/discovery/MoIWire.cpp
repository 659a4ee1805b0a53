/*
 * Decodes MO_I search answers into TDevInfo records, decides which decoded answers the discovery
 * list takes, and builds the network-setting datagram. DecodeMoI clips the datagram, checks magic,
 * kind and body length, then reads fixed offsets through the wire readers, which give empty or
 * zero past the received end. AppendQuad formats both the addresses and the two version
 * quadruples. BuildSetting writes into a zero-filled 84-byte buffer, so any field it skips stays
 * zero. No state is shared between calls.
 */
#include "discovery/MoIWire.h"

#include "discovery/WireBytes.h"
#include "protocols/ToolsNet.h"

#include <cstring>

namespace qm::moi {

namespace {

using wire::Bytes;

// Four bytes as decimal numbers joined by "."; written in place, since every answer has six of them.
void AppendQuad(std::string& out, Bytes d, std::size_t at) {
    char buf[16];
    char* p = buf;
    for (int i = 0; i < 4; ++i) {
        if (i) *p++ = '.';
        // There is no bound check here: every call in DecodeMoI reads at most byte 84, inside the
        // 87 bytes it has already required.
        unsigned v = d[at + i];
        // Leading zeros are left out: 205 gives '2', then 205/10%10 = '0', then '5'; 7 gives only
        // '7'.
        if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
    }
    out.append(buf, p);
}

std::string Addr(Bytes d, std::size_t at) {
    std::string s;
    AppendQuad(s, d, at);
    return s;
}

void PutAddr(std::span<std::uint8_t> out, std::size_t at, std::string_view text) {
    if (!net::IsDottedIPv4(text)) return; // stays 0.0.0.0
    if (auto a = net::TextToAddr(text)) std::memcpy(out.data() + at, a->data(), 4);
}

} // namespace

std::optional<TDevInfo> DecodeMoI(std::span<const std::uint8_t> datagram) {
    // Every later read sees at most kReadMax bytes, however long the datagram is.
    Bytes d = datagram.first(std::min(datagram.size(), kReadMax));
    // The 87-byte minimum makes every fixed read through the HTTP port at 85–86 whole.
    if (d.size() < kAnswerFixed || std::memcmp(d.data(), "MO_I", 4) != 0) return std::nullopt;
    if (wire::U16Le(d, 4) != kKindAnswer) return std::nullopt;
    const std::uint32_t body = wire::U32Le(d, 15);
    // Any other body length is refused, even when the datagram is long enough.
    if (body != 64 && body != 65 && body != 195) return std::nullopt;

    TDevInfo r;
    r.Flags = 0;
    r.Family = dfMoI;
    r.Mac = wire::Text(d, 23, 13);
    r.MacKey = NormalizeMac(r.Mac);
    r.Name = wire::Text(d, 36, 21);
    r.IP = Addr(d, 57);
    r.Netmask = Addr(d, 61);
    r.Gateway = Addr(d, 65);
    r.Dns1 = Addr(d, 69);
    // The length is two quadruples of at most 15 characters each, plus the ':'.
    r.Version.reserve(31);
    AppendQuad(r.Version, d, 77);
    r.Version += ':';
    AppendQuad(r.Version, d, 81);
    r.HttpPort = wire::U16Be(d, 85);
    // IpMode stays 2 unless a 195-byte body has flag byte 87 set to 1. U8 reads 0 past the end, so
    // a cut datagram also keeps 2.
    r.IpMode = 2;
    if (body == 195) {
        if (wire::U8(d, 87) == 1) r.IpMode = 1;
        // The two DDNS fields end at 218, which is the 23-byte header plus the 195-byte body.
        r.DdnsServer = wire::Text(d, 88, 65);
        r.DdnsUser = wire::Text(d, 153, 65);
    }
    return r;
}

bool IsAccepted(const TDevInfo& record) {
    std::string_view v = record.Version;
    return v.starts_with("32.") || v.starts_with("21.") || std::string_view(record.Mac).starts_with("00A");
}

std::optional<std::vector<std::uint8_t>> BuildSetting(std::string_view user, std::string_view password,
                                                      const TDevInfo& newRecord) {
    // Checked before anything is allocated, so a bad IP builds nothing.
    if (!net::IsDottedIPv4(newRecord.IP)) return std::nullopt;
    std::vector<std::uint8_t> d(kSettingSize, 0);
    std::memcpy(d.data(), "MO_I", 4);
    wire::PutU16Le(d, 4, kKindSetting);
    // 84 = 23 + 61. The value fits in one byte, and bytes 16–18 stay zero. Bytes 23–26 of the body
    // are also left zero.
    d[15] = 61; // body length, little-endian 32-bit
    // The three 13-byte texts fill 27–65 with no gaps. The addresses follow at 66–81, and the port
    // at 82–83 ends the buffer exactly.
    wire::PutText(d, 27, 13, newRecord.Mac);
    wire::PutText(d, 40, 13, user);
    wire::PutText(d, 53, 13, password);
    PutAddr(d, 66, newRecord.IP);
    PutAddr(d, 70, newRecord.Netmask);
    PutAddr(d, 74, newRecord.Gateway);
    PutAddr(d, 78, newRecord.Dns1);
    wire::PutU16Be(d, 82, newRecord.HttpPort);
    return d;
}

} // namespace qm::moi
