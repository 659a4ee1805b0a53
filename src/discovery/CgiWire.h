#pragma once
// The CGI family's "DH" datagrams. Pure functions over bytes; the sockets are in CgiSearch.
//
// Header (4 bytes): "DH", then a 16-bit little-endian kind. Search answer body (at offset 4): dotted
// texts IP, mask, gateway, DNS 1 and 2 (16 bytes each at 0..64), MAC at 80 (6 bytes), HTTP port at 86,
// device id at 88 (32), name at 120 (80), version at 200 (16), account user at 232 (32) and password at
// 264 (32), DHCP flag at 297 (1 DHCP), DDNS server at 320 (64), DDNS host at 384 (64), DDNS user at 448
// (32), DDNS password at 480 (32).

#include "discovery/DevInfo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qm::cgi {

inline constexpr std::uint16_t kKindSearch = 0x0101, kKindAnswer = 0x0801, kKindSetting = 0x0102,
                               kKindSettingAnswer = 0x0802;
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kAnswerMin = kHeaderSize + 88; // up to and with the HTTP port
inline constexpr std::size_t kDatagramMax = 1024;           // longer answers are cut
inline constexpr std::size_t kSettingSize = 324;
inline constexpr std::size_t kSettingAnswerSize = 328;
inline constexpr std::uint32_t kSettingTaken = 0x8000;

// The 4-byte search, broadcast to port 8600.
std::vector<std::uint8_t> SearchRequest();

// The kind of a "DH" datagram; none when it is shorter than 4 bytes or another header.
std::optional<std::uint16_t> KindOf(std::span<const std::uint8_t> datagram);

// Decodes a search answer (kind 0x0801). Refused when shorter than 92 bytes (the body up to and with
// the HTTP port: addresses and MAC) or when its IP is not a dotted IPv4 text; a mask, gateway or DNS
// field that is not one is left empty. Texts after the port are read as far as the datagram holds them
// (nothing past 1024 bytes); a missing DHCP flag means a static address. Mac is six upper-case hex pairs
// joined by ":"; Family dfCgi, DdnsEnabled 1, DdnsPort 808. Texts are made valid UTF-8.
std::optional<TDevInfo> DecodeSearchAnswer(std::span<const std::uint8_t> datagram);

// The 324-byte network setting (kind 0x0102) for newRecord: its addresses, MAC (from MacKey, or Mac
// when MacKey is empty), HttpPort, Name, Version, the account and the DHCP flag (0 for IpMode 2, 1
// otherwise). Texts are cut to their fields on a character boundary. None when the MAC is not 12 hex
// digits or newRecord.IP is not a dotted IPv4 text.
std::optional<std::vector<std::uint8_t>> BuildSetting(std::string_view user, std::string_view password,
                                                      const TDevInfo& newRecord);

// The camera's answer to a setting: none when the datagram is not a "DH" 0x0802 answer (our own
// setting broadcast coming back, anything else); true when the 32-bit value at offset 324 is 0x8000;
// false for any other value and for an answer too short to hold it.
std::optional<bool> DecodeSettingAnswer(std::span<const std::uint8_t> datagram);

} // namespace qm::cgi
