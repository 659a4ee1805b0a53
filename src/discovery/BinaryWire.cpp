/*
 * Decodes and builds the binary family's datagrams on byte spans, with no socket involved.
 * DecodeHeader checks the 0x10 0x10 magic. DecodeBinary dispatches on the kind to BlockRequestFor,
 * DecodeDeviceBlock or DecodeDdnsBlock, and each of these first checks kind and minimum size
 * through IsKind. Answers come from EchoHeaderWithBlock, which copies the received header so its
 * echo word goes back unchanged. BuildSetting goes the other way and fills two 128-byte blocks
 * from TDevInfo records through PutBlock.
 */
#include "discovery/BinaryWire.h"

#include "discovery/WireBytes.h"
#include "protocols/ToolsNet.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

std::optional<std::vector<std::uint8_t>> HexToBytes(std::string_view text, std::size_t count) {
    // Needs at least 2 * count characters: "0a1B" with count 2 gives {0x0A, 0x1B}, while with
    // count 3 it gives none.
    if (text.size() / 2 < count) return std::nullopt;
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

} // namespace qm

namespace qm::binary {

namespace {

using wire::Bytes;

// The caller must have checked that d holds the header and kBlockSize bytes from blockAt. The
// eight header bytes are copied with the magic and echo word, then the kind and length are
// overwritten.
std::vector<std::uint8_t> EchoHeaderWithBlock(Bytes d, Kind kind, std::size_t blockAt) {
    std::vector<std::uint8_t> out(kRequestSize);
    std::copy_n(d.begin(), kHeaderSize, out.begin());
    wire::PutU16Le(out, 2, kind);
    wire::PutU16Le(out, 6, static_cast<std::uint16_t>(kBlockSize));
    std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(blockAt), kBlockSize, out.begin() + kHeaderSize);
    return out;
}

// True only for a datagram with the magic, the given kind and at least minSize bytes.
bool IsKind(Bytes d, Kind kind, std::size_t minSize) {
    auto h = DecodeHeader(d);
    return h && h->kind == kind && d.size() >= minSize;
}

// out is one 128-byte block and mac six bytes. A Serial that does not parse as 7 hex bytes is
// skipped, so the zeros already in the caller's buffer stay.
void PutBlock(std::span<std::uint8_t> out, const TDevInfo& r, const std::vector<std::uint8_t>& mac) {
    wire::PutText(out, 0, 16, r.IP);
    wire::PutText(out, 16, 16, r.Netmask);
    wire::PutText(out, 32, 16, r.Gateway);
    wire::PutText(out, 48, 16, r.Dns1);
    wire::PutText(out, 64, 16, r.Dns2);
    wire::PutU16Le(out, 80, r.HttpPort);
    wire::PutU16Le(out, 82, r.HttpPort);
    wire::PutU16Le(out, 84, r.HttpPort);
    wire::PutU16Le(out, 86, r.DataPort);
    std::copy(mac.begin(), mac.end(), out.begin() + 88);
    wire::PutU16Le(out, 94, r.ExtraWord);
    if (auto serial = HexToBytes(r.Serial, 7)) std::copy(serial->begin(), serial->end(), out.begin() + 96);
    // The reverse of DecodeDeviceBlock: IpMode 2 is written as 0 (static), any other value as 1.
    out[103] = r.IpMode == 2 ? 0 : 1;
    wire::PutText(out, 104, kNameMax, r.Name); // byte 127 stays the name's terminator
}

// MacKey is preferred and Mac is normalized only when MacKey is empty. None unless the chosen text
// starts with 12 hex digits.
std::optional<std::vector<std::uint8_t>> MacBytes(const TDevInfo& r) {
    return HexToBytes(r.MacKey.empty() ? NormalizeMac(r.Mac) : r.MacKey, 6);
}

} // namespace

std::optional<THeader> DecodeHeader(std::span<const std::uint8_t> d) {
    if (d.size() < kHeaderSize || d[0] != 0x10 || d[1] != 0x10) return std::nullopt;
    return THeader{wire::U16Le(d, 2), wire::U16Le(d, 4), wire::U16Le(d, 6)};
}

std::optional<std::vector<std::uint8_t>> BlockRequestFor(std::span<const std::uint8_t> d) {
    if (!IsKind(d, kAnnouncement, kAnnouncementMin)) return std::nullopt;
    // The echoed block starts at offset 12 of the announcement; kAnnouncementMin (140) is 12 +
    // 128, so the block is whole.
    return EchoHeaderWithBlock(d, kBlockRequest, 12);
}

std::optional<TDevInfo> DecodeDeviceBlock(std::span<const std::uint8_t> d) {
    if (!IsKind(d, kDeviceBlock, kDeviceBlockMin)) return std::nullopt;
    Bytes b = d.subspan(kHeaderSize, kBlockSize);
    TDevInfo r;
    r.IP = wire::AddressText(b, 0, 16);
    // A block without a readable IP is refused entirely, so DecodeBinary sends no DDNS request for
    // it.
    if (r.IP.empty()) return std::nullopt;
    r.Flags = 0;
    r.Family = dfBinary;
    r.Netmask = wire::AddressText(b, 16, 16);
    r.Gateway = wire::AddressText(b, 32, 16);
    r.Dns1 = wire::AddressText(b, 48, 16);
    r.Dns2 = wire::AddressText(b, 64, 16);
    r.HttpPort = wire::U16Le(b, 80);
    r.DataPort = wire::U16Le(b, 86);
    r.Mac = wire::HexText(b.subspan(88, 6), false);
    r.MacKey = NormalizeMac(r.Mac);
    r.ExtraWord = wire::U16Le(b, 94);
    r.Serial = wire::HexText(b.subspan(96, 7), false);
    // Byte 103 is the DHCP flag: 0 becomes IpMode 2 and anything else becomes 1.
    r.IpMode = b[103] == 0 ? 2 : 1;
    r.Name = wire::Text(b, 104, 24);
    // The version text runs from offset 136 to the end of the datagram.
    r.Version = wire::Text(d, kDeviceBlockMin, d.size());
    return r;
}

std::optional<std::vector<std::uint8_t>> DdnsRequestFor(std::span<const std::uint8_t> d) {
    if (!IsKind(d, kDeviceBlock, kDeviceBlockMin)) return std::nullopt;
    // The block echoed back starts right after the header, at offset 8.
    return EchoHeaderWithBlock(d, kDdnsRequest, kHeaderSize);
}

std::optional<TDdnsBlock> DecodeDdnsBlock(std::span<const std::uint8_t> d) {
    if (!IsKind(d, kDdnsBlock, kDdnsBlockMin)) return std::nullopt;
    TDdnsBlock b;
    // The MAC is read at offset 96 of the datagram, not of the block; the 142-byte minimum covers
    // those six bytes. The texts after it take 130 bytes, 64 bytes and the rest.
    b.Mac = wire::HexText(d.subspan(96, 6), false);
    b.DdnsServer = wire::Text(d, 142, 272 - 142);
    b.DdnsUser = wire::Text(d, 272, 336 - 272);
    b.DdnsPassword = wire::Text(d, 336, d.size());
    return b;
}

TBinaryReply DecodeBinary(std::span<const std::uint8_t> d) {
    TBinaryReply reply;
    auto header = DecodeHeader(d);
    // A datagram without the magic gives a reply with all three members empty.
    if (!header) return reply;
    switch (header->kind) {
    case kAnnouncement:
        if (auto a = BlockRequestFor(d)) reply.answer = std::move(*a);
        break;
    case kDeviceBlock:
        // DecodeDeviceBlock has already checked kind and size, so the answer is built directly
        // rather than through DdnsRequestFor.
        reply.device = DecodeDeviceBlock(d);
        // A block we refuse is not asked about further.
        if (reply.device) reply.answer = EchoHeaderWithBlock(d, kDdnsRequest, kHeaderSize);
        break;
    case kDdnsBlock:
        reply.ddns = DecodeDdnsBlock(d);
        break;
    default:
        break;
    }
    return reply;
}

bool AcceptsDdns(const TDevInfo& stored) {
    std::string_view v = stored.Version;
    // The prefixes are compared exactly, letter case included.
    return std::string_view(stored.Mac).starts_with("00A") || v.starts_with("0.") || v.starts_with("10.");
}

TDevInfo WithDdns(const TDevInfo& stored, const TDdnsBlock& block) {
    TDevInfo r = stored;
    r.DdnsServer = block.DdnsServer;
    r.DdnsUser = block.DdnsUser;
    r.DdnsPassword = block.DdnsPassword;
    return r;
}

std::optional<std::vector<std::uint8_t>> BuildSetting(const TDevInfo& newRecord, const TDevInfo& current) {
    auto newMac = MacBytes(newRecord);
    auto curMac = MacBytes(current);
    // Both MACs must parse and newRecord.IP must be dotted IPv4; the IP of current is not checked.
    if (!newMac || !curMac || !net::IsDottedIPv4(newRecord.IP)) return std::nullopt;
    // Zero-filled, so the echo word at offset 4 stays 0 and any field PutBlock skips stays zero.
    std::vector<std::uint8_t> d(kSettingSize, 0);
    d[0] = d[1] = 0x10;
    wire::PutU16Le(d, 2, kSetting);
    wire::PutU16Le(d, 6, static_cast<std::uint16_t>(2 * kBlockSize));
    // The block of current goes at offset 8, the block of newRecord at 136.
    PutBlock(std::span(d).subspan(kHeaderSize, kBlockSize), current, *curMac);
    PutBlock(std::span(d).subspan(kHeaderSize + kBlockSize, kBlockSize), newRecord, *newMac);
    return d;
}

} // namespace qm::binary
