/*
 * Reads and writes fields at fixed offsets of a datagram buffer. Every writer ends in PutBytes,
 * which clips to the buffer's present size. Every integer and IPv4 reader is built from Byte,
 * which yields 0 past the end, so all of them share that bounds behaviour. Integers are split and
 * joined with shifts, so host byte order plays no part.
 */
#include "camsim/Wire.h"

#include <algorithm>
#include <arpa/inet.h>

namespace qm::camsim::wire {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void PutText(std::string& out, std::size_t offset, std::size_t width, std::string_view text) {
    PutBytes(out, offset, text.substr(0, width));
}

// An offset at or past the end writes nothing; otherwise the copy stops at the buffer end, e.g. 4
// bytes at offset 6 of an 8-byte buffer write only 2.
void PutBytes(std::string& out, std::size_t offset, std::string_view bytes) {
    if (offset >= out.size()) return;
    const std::size_t n = std::min(bytes.size(), out.size() - offset);
    std::copy_n(bytes.data(), n, out.begin() + static_cast<std::ptrdiff_t>(offset));
}

void PutLe16(std::string& out, std::size_t offset, std::uint16_t value) {
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    PutBytes(out, offset, std::string_view(bytes, 2));
}

void PutBe16(std::string& out, std::size_t offset, std::uint16_t value) {
    const char bytes[2] = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    PutBytes(out, offset, std::string_view(bytes, 2));
}

void PutLe32(std::string& out, std::size_t offset, std::uint32_t value) {
    char bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    PutBytes(out, offset, std::string_view(bytes, 4));
}

void PutIpv4(std::string& out, std::size_t offset, std::string_view dotted) {
    in_addr a{};
    // inet_pton fills s_addr in network order, so its bytes in memory are the octets first to
    // last; a failed parse writes four zero bytes.
    if (inet_pton(AF_INET, std::string(dotted).c_str(), &a) != 1) a.s_addr = 0;
    PutBytes(out, offset, std::string_view(reinterpret_cast<const char*>(&a.s_addr), 4));
}

std::uint8_t Byte(std::string_view in, std::size_t offset) {
    return offset < in.size() ? static_cast<std::uint8_t>(in[offset]) : 0;
}

std::uint16_t Le16(std::string_view in, std::size_t offset) {
    return static_cast<std::uint16_t>(Byte(in, offset) | (Byte(in, offset + 1) << 8));
}

std::uint16_t Be16(std::string_view in, std::size_t offset) {
    return static_cast<std::uint16_t>((Byte(in, offset) << 8) | Byte(in, offset + 1));
}

std::uint32_t Le32(std::string_view in, std::size_t offset) {
    std::uint32_t value = 0;
    // Builds from the highest byte down: bytes 01 02 03 04 at offset give 0x04030201.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | Byte(in, offset + static_cast<std::size_t>(i));
    return value;
}

std::string Text(std::string_view in, std::size_t offset, std::size_t width) {
    if (offset >= in.size()) return {};
    // substr clips width at the end of a short datagram; with no NUL, find gives npos and the
    // whole field is kept.
    const std::string_view field = in.substr(offset, width);
    return std::string(field.substr(0, field.find('\0')));
}

std::string Ipv4Text(std::string_view in, std::size_t offset) {
    return std::to_string(Byte(in, offset)) + "." + std::to_string(Byte(in, offset + 1)) + "." +
           std::to_string(Byte(in, offset + 2)) + "." + std::to_string(Byte(in, offset + 3));
}

std::uint16_t PortNumber(std::string_view text) {
    // At most five digits keeps value below 100000, so the unsigned sum cannot overflow before the
    // range check; "65536" gives 0, and so does "0" itself.
    if (text.empty() || text.size() > 5) return 0;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value > 0xFFFF ? 0 : static_cast<std::uint16_t>(value);
}

std::string HexBytes(std::string_view text, std::size_t count) {
    std::string out(count, '\0');
    // Pair i is text[2i] and text[2i+1]; the loop ends at count or when text runs out, leaving
    // later bytes NUL, e.g. "0aF" with count 2 gives 0x0A then 0.
    for (std::size_t i = 0; i < count && 2 * i + 1 < text.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high >= 0 && low >= 0) out[i] = static_cast<char>((high << 4) | low);
    }
    return out;
}

} // namespace qm::camsim::wire
