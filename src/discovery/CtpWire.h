#pragma once
// The CTP family's discovery: the search text and the answer decoder. Pure functions over bytes.

#include "discovery/DevInfo.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qm::ctp {

// Broadcast to port 7999 in every search pass.
inline constexpr std::string_view kSearchText = "SEARCH * CTP/1.0\r\nFrom:0.0.0.0\r\n\r\n";

// Decodes an answer that begins with "REPLY": key lines "-key<sep>value" split at "\r\n". A key matches
// only as a whole name followed by one separator character, so "-ddns" never takes the "-ddnsuser"
// line. Address fields accept only dotted IPv4 texts: an answer whose "-ip" is not one is refused, other
// address keys that are not are left empty. None when the datagram is not a CTP answer.
std::optional<TDevInfo> DecodeReply(std::span<const std::uint8_t> datagram);

// The value of the first line that begins with key as a whole name, from the second character after
// the key; none when no line has the key.
std::optional<std::string_view> ParseKeyLine(std::string_view text, std::string_view key);

} // namespace qm::ctp
