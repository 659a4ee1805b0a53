#pragma once
// Bounded readers and writers for the fixed-offset discovery datagrams, shared by the family decoders.
//
// Every reader takes the received bytes (a span of exactly the received length) and never looks past
// its end: a field cut by the end of the datagram is read as far as it is there, a field that starts
// beyond the end reads as empty or zero. Receive buffers are reused between datagrams, so a byte past
// the received length belongs to an earlier datagram and must never reach a record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm::wire {

using Bytes = std::span<const std::uint8_t>;

// The part of [offset, offset + width) that lies inside the datagram.
inline Bytes Field(Bytes d, std::size_t offset, std::size_t width) {
    if (offset >= d.size()) return {};
    return d.subspan(offset, std::min(width, d.size() - offset));
}

inline std::uint8_t U8(Bytes d, std::size_t offset) {
    return offset < d.size() ? d[offset] : 0;
}

// 16-bit values whose bytes are both inside the datagram; 0 otherwise.
inline std::uint16_t U16Le(Bytes d, std::size_t offset) {
    if (offset + 2 > d.size()) return 0;
    return static_cast<std::uint16_t>(d[offset] | d[offset + 1] << 8);
}
inline std::uint16_t U16Be(Bytes d, std::size_t offset) {
    if (offset + 2 > d.size()) return 0;
    return static_cast<std::uint16_t>(d[offset] << 8 | d[offset + 1]);
}
inline std::uint32_t U32Le(Bytes d, std::size_t offset) {
    if (offset + 4 > d.size()) return 0;
    return static_cast<std::uint32_t>(d[offset]) | static_cast<std::uint32_t>(d[offset + 1]) << 8 |
           static_cast<std::uint32_t>(d[offset + 2]) << 16 | static_cast<std::uint32_t>(d[offset + 3]) << 24;
}

// The raw bytes of a NUL-padded text field up to its first NUL (the whole field when it has none).
std::string_view RawText(Bytes d, std::size_t offset, std::size_t width);
// RawText made valid UTF-8 (see ValidUtf8).
std::string Text(Bytes d, std::size_t offset, std::size_t width);
// A text field that must hold a dotted IPv4 address; empty when it holds anything else.
std::string AddressText(Bytes d, std::size_t offset, std::size_t width);

// Valid UTF-8 unchanged. Otherwise every invalid byte becomes U+FFFD, except that a character whose
// bytes were cut by the end of the text (a field too short for it) is dropped.
std::string ValidUtf8(std::string_view text);
// The longest prefix of at most max bytes that does not split a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t max);

// Lower- or upper-case hex digits of the bytes, without separators.
std::string HexText(Bytes bytes, bool upper);

// Writers into an output buffer that the caller sized to the layout.
void PutText(std::span<std::uint8_t> out, std::size_t offset, std::size_t width, std::string_view text);
inline void PutU16Le(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t v) {
    out[offset] = static_cast<std::uint8_t>(v);
    out[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU16Be(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t v) {
    out[offset] = static_cast<std::uint8_t>(v >> 8);
    out[offset + 1] = static_cast<std::uint8_t>(v);
}

} // namespace qm::wire
