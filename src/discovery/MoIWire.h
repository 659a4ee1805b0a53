#pragma once
// The "MO_I" family's answer decoder and network-setting datagram. Pure functions over bytes.
//
// Every MO_I datagram starts with a 23-byte header: "MO_I", a 16-bit kind at 4 (0 search, 1 search
// answer, 2 network setting), a 32-bit body length at 15, then the body. Integers are little-endian
// except the HTTP port, which is big-endian; addresses are 4 bytes, first octet first.

#include "discovery/DevInfo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qm::moi {

inline constexpr std::size_t kHeaderSize = 23;
inline constexpr std::size_t kReadMax = 279;    // nothing past this is looked at
inline constexpr std::size_t kAnswerFixed = 87; // header and the part every answer body has
inline constexpr std::size_t kSettingSize = 84;
inline constexpr std::uint16_t kKindSearch = 0, kKindAnswer = 1, kKindSetting = 2;

// Decodes a search answer: kind 1 with body length 64, 65 or 195. The answer is refused when it is
// shorter than the 87 bytes all three lengths share (MAC, name, addresses, versions, HTTP port); the
// DHCP flag (byte 87) and the DDNS texts of a 195-byte body are read as far as the datagram holds them
// (a missing flag means a static address). Texts are kept as UTF-8, with invalid bytes replaced and a
// character cut by the field's end dropped. The record has Family dfMoI; Version is
// "a.b.c.d:e.f.g.h" from the two version quadruples. None for anything else (other kinds such as our
// own search coming back, other body lengths, other headers).
std::optional<TDevInfo> DecodeMoI(std::span<const std::uint8_t> datagram);

// Whether the discovery list takes a decoded answer: Version begins with "32." or "21.", or Mac
// begins with "00A".
bool IsAccepted(const TDevInfo& record);

// The 84-byte network setting (kind 2, body length 61) for the camera newRecord.Mac, carrying the
// account, newRecord's IP, Netmask, Gateway, Dns1 and HttpPort. Texts longer than their 13-byte fields
// are cut on a character boundary. None when IP is not a dotted IPv4 address; a mask, gateway or DNS
// server that is not one is written as 0.0.0.0. Broadcast to port 10000; no answer comes.
std::optional<std::vector<std::uint8_t>> BuildSetting(std::string_view user, std::string_view password,
                                                      const TDevInfo& newRecord);

} // namespace qm::moi
