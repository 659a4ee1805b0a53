#pragma once
// IPv4 address texts. Pure functions, safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::net {

using Addr4 = std::array<std::uint8_t, 4>;

// The four bytes in decimal, first byte first, joined by ".".
std::string AddrToText(const Addr4& a);
// The first four "."-separated decimal parts; none when a part is missing, not a number or > 255.
std::optional<Addr4> TextToAddr(std::string_view text);
// True for exactly four decimal parts 0..255, each 1-3 digits without a leading zero, nothing else
// ("10.0.0.1"; not "010.0.0.1", which some readers take as octal).
bool IsDottedIPv4(std::string_view text);
// -1, 0 or 1. Same number of "." parts: parts compared in order as decimal numbers (a part that is
// not a number counts as 0). Otherwise the texts compare case-insensitively.
int CompareDotted(std::string_view a, std::string_view b);

} // namespace qm::net
