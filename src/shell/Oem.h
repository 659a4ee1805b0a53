#pragma once
// The OEM option file: a distributor's branding beside the program. Section, key names and values are
// enciphered with the string cipher and written as hexadecimal text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {
class TIniFile;
}

namespace qm::oem {

inline constexpr std::uint16_t kCipherStartKey = 31859;

// The string cipher. Each output byte is the input byte XOR the key's high byte; the key then moves on
// by the enciphered byte: K := ((K + c) * 40961 + 17203) mod 65536.
std::string Cipher(std::string_view plain, std::uint16_t key = kCipherStartKey);
std::string Decipher(std::string_view ciphered, std::uint16_t key = kCipherStartKey);

// Two hexadecimal digits per byte (upper case).
std::string Hex(std::string_view bytes);
// Pairs of hexadecimal digits of either case; none for an odd length or a pair that is not hex.
std::optional<std::string> Unhex(std::string_view text);

// The file consulted for a language: dir + "oemopt_" + code + ".dat" when it exists, else
// dir + "oemopt.dat".
std::string OemFilePath(const std::string& dir, std::string_view langCode);

// The plain value of key name (matched in lower case) of the OEM file; empty when missing or damaged.
std::string ReadOemText(std::string_view name, const std::string& dir, std::string_view langCode = "en");
// The same for an OEM file already read.
std::string OemTextOf(const TIniFile& ini, std::string_view name);

} // namespace qm::oem
