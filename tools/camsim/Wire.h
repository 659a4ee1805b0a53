#pragma once
// Field helpers for the families whose datagrams are byte layouts: fixed-width texts padded with
// NUL bytes, little- and big-endian integers, IPv4 addresses as four bytes. Writers work on a
// buffer already sized to the layout and never grow it (a field that runs past its end is cut);
// readers see bytes beyond the end of a short datagram as 0.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::camsim::wire {

// text cut to width bytes (a text of exactly width bytes fills the field without terminator).
void PutText(std::string& out, std::size_t offset, std::size_t width, std::string_view text);
void PutBytes(std::string& out, std::size_t offset, std::string_view bytes);
void PutLe16(std::string& out, std::size_t offset, std::uint16_t value);
void PutBe16(std::string& out, std::size_t offset, std::uint16_t value);
void PutLe32(std::string& out, std::size_t offset, std::uint32_t value);
// A dotted IPv4 text as four bytes, first octet first; 0.0.0.0 for a text that is not one.
void PutIpv4(std::string& out, std::size_t offset, std::string_view dotted);

std::uint8_t Byte(std::string_view in, std::size_t offset);
std::uint16_t Le16(std::string_view in, std::size_t offset);
std::uint16_t Be16(std::string_view in, std::size_t offset);
std::uint32_t Le32(std::string_view in, std::size_t offset);
// The text of a NUL-padded field: its bytes up to the first NUL, at most width.
std::string Text(std::string_view in, std::size_t offset, std::size_t width);
// Four bytes as a dotted IPv4 text.
std::string Ipv4Text(std::string_view in, std::size_t offset);

// A port text as a number: 0 when it is not a decimal number 0..65535.
std::uint16_t PortNumber(std::string_view text);
// count bytes from pairs of hex digits (either case), the first digit giving the high four bits;
// a pair that is missing or not hex gives 0.
std::string HexBytes(std::string_view text, std::size_t count);

} // namespace qm::camsim::wire
