#pragma once
// The binary family's datagrams (they begin with 0x10 0x10). Pure functions over bytes; the caller owns
// the socket and sends the answers this module builds.
//
// Header (8 bytes): 0x10 0x10, 16-bit kind, a 16-bit word that answers echo unchanged, 16-bit length of
// what follows. Integers are little-endian. The exchange: our search (0x0F01) makes a camera announce
// itself (0x8F01); we ask for its device block (0x0F12), it sends it (0x8F12); we ask for its DDNS block
// (0x0F0F), it sends it (0x8F0F). The length field of a received header is not trusted: only the
// received length bounds what is read.
//
// Device block (128 bytes): dotted-text IP, mask, gateway, DNS 1 and 2 at 0/16/32/48/64 (16 bytes each),
// ports at 80 (HTTP), 82, 84, 86 (data), MAC at 88 (6 bytes), a 16-bit word at 94, serial at 96
// (7 bytes), DHCP flag at 103 (0 static), UTF-8 name at 104 (24 bytes, NUL-terminated).

#include "discovery/DevInfo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// count bytes from 2 * count hex digits (either case), the first digit of a pair giving the high four
// bits. None when the text has fewer digits or a character that is not one among them; characters
// after the last pair are ignored.
std::optional<std::vector<std::uint8_t>> HexToBytes(std::string_view text, std::size_t count);

} // namespace qm

namespace qm::binary {

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kAnnouncementMin = 12 + kBlockSize;         // 140: the block we echo back
inline constexpr std::size_t kDeviceBlockMin = kHeaderSize + kBlockSize; // 136; version text follows
inline constexpr std::size_t kDdnsBlockMin = 142; // up to where the DDNS server text begins
inline constexpr std::size_t kRequestSize = kHeaderSize + kBlockSize;     // 136
inline constexpr std::size_t kSettingSize = kHeaderSize + 2 * kBlockSize; // 264
inline constexpr std::size_t kNameMax = 23; // bytes of the name written into a block

enum Kind : std::uint16_t {
    kSearch = 0x0F01,
    kAnnouncement = 0x8F01,
    kBlockRequest = 0x0F12,
    kDeviceBlock = 0x8F12,
    kDdnsRequest = 0x0F0F,
    kDdnsBlock = 0x8F0F,
    kSetting = 0x0F02,
};

struct THeader {
    std::uint16_t kind = 0;
    std::uint16_t echo = 0;
    std::uint16_t length = 0;
};

// None when the datagram is shorter than 8 bytes or does not begin with 0x10 0x10.
std::optional<THeader> DecodeHeader(std::span<const std::uint8_t> datagram);

// Answer to an announcement (0x8F01): its header with kind 0x0F12 and length 128, then the 128 bytes at
// offset 12 of the announcement (136 bytes). None unless the datagram is an announcement of at least
// 140 bytes: a shorter one would make us broadcast bytes it never held.
std::optional<std::vector<std::uint8_t>> BlockRequestFor(std::span<const std::uint8_t> announcement);

// Decodes a device block answer (0x8F12) of at least 136 bytes (header and the whole block); the
// firmware version is the NUL-terminated text from offset 136 to the end of the datagram. None for other
// kinds, shorter datagrams and blocks whose IP is not a dotted IPv4 text; a mask, gateway or DNS field
// that is not one is left empty. Mac and Serial are lower-case hex, MacKey upper-case; Family dfBinary.
std::optional<TDevInfo> DecodeDeviceBlock(std::span<const std::uint8_t> datagram);

// Answer to a device block (0x8F12, at least 136 bytes): its header with kind 0x0F0F and length 128,
// then its 128-byte block (136 bytes).
std::optional<std::vector<std::uint8_t>> DdnsRequestFor(std::span<const std::uint8_t> deviceBlock);

// The DDNS block (0x8F0F): the MAC of the device block (offset 96 of the datagram) and NUL-terminated
// texts at 142 (server, up to 272), 272 (user, up to 336) and 336 (password, to the end). Refused when
// shorter than 142 bytes (no DDNS text at all); a text cut by the end is read as far as it is there.
struct TDdnsBlock {
    std::string Mac; // 12 lower-case hex digits, as the device block gives it
    std::string DdnsServer;
    std::string DdnsUser;
    std::string DdnsPassword;
};
std::optional<TDdnsBlock> DecodeDdnsBlock(std::span<const std::uint8_t> datagram);

// The whole binary branch of reply classification for one datagram that begins with 0x10 0x10:
// - announcement: answer is the block request, nothing else;
// - device block: device is the record, answer the DDNS request;
// - DDNS block: ddns is set;
// - anything else (our own requests coming back, other kinds, short datagrams): all empty.
// Non-empty answers are broadcast to the camera port (6801) from the socket the datagram came in on.
struct TBinaryReply {
    std::optional<TDevInfo> device;
    std::optional<TDdnsBlock> ddns;
    std::vector<std::uint8_t> answer;
};
TBinaryReply DecodeBinary(std::span<const std::uint8_t> datagram);

// Whether a DDNS block may update the stored record it names: its Mac begins with "00A" or its Version
// with "0." or "10.".
bool AcceptsDdns(const TDevInfo& stored);
// A copy of stored with the three DDNS fields of the block.
TDevInfo WithDdns(const TDevInfo& stored, const TDdnsBlock& block);

// The 264-byte network setting (0x0F02, length 256): the block of current, then the block of
// newRecord. Texts are cut to their fields, the name on a UTF-8 character boundary to at most 23
// bytes; ports 80, 82 and 84 all carry HttpPort, 86 DataPort; MAC (MacKey, or Mac when MacKey is empty)
// and Serial from their hex texts; byte 103 is 0 for IpMode 2 and 1 otherwise. None when a MAC is not
// 12 hex digits or newRecord.IP is not a dotted IPv4 text; a Serial that is not 14 hex digits is written
// as zeros. Broadcast to port 6801; no answer comes.
std::optional<std::vector<std::uint8_t>> BuildSetting(const TDevInfo& newRecord, const TDevInfo& current);

} // namespace qm::binary
