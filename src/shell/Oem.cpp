/*
 * Turns OEM option names and values to and from the form stored in the OEM file. A name is
 * lower-cased, enciphered and written as hex to find its key under the enciphered "Setting"
 * section, and the stored hex value is decoded and deciphered back to text. Both cipher directions
 * share one routine, Transform, and OemFilePath picks the file for a language before TIniFile
 * reads it.
 */
#include "shell/Oem.h"

#include "shell/IniFile.h"

#include <filesystem>

namespace qm::oem {

namespace {
// Both directions advance the key by the enciphered byte (the output when enciphering, the input
// when deciphering), so Decipher with the same start key retraces the key sequence Cipher used.
std::string Transform(std::string_view in, std::uint16_t key, bool encipher) {
    std::string out(in.size(), '\0');
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto b = static_cast<std::uint8_t>(in[i]);
        auto o = static_cast<std::uint8_t>(b ^ (key >> 8));
        out[i] = static_cast<char>(o);
        std::uint16_t c = encipher ? o : b;
        // The sum is widened to 32 bits before the multiply because the product can exceed the
        // range of int; the mask then keeps the low 16 bits.
        key = static_cast<std::uint16_t>((static_cast<std::uint32_t>(key + c) * 40961u + 17203u) & 0xFFFFu);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
} // namespace

std::string Cipher(std::string_view plain, std::uint16_t key) {
    return Transform(plain, key, true);
}
std::string Decipher(std::string_view ciphered, std::uint16_t key) {
    return Transform(ciphered, key, false);
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto b = static_cast<std::uint8_t>(ch);
        // Example: the byte 0x3C gives "3" from its high half, then "C" from its low half.
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::optional<std::string> Unhex(std::string_view text) {
    // Empty text gives an empty string; "3c" gives the single byte 60.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string OemFilePath(const std::string& dir, std::string_view langCode) {
    std::string base = dir;
    if (!base.empty() && base.back() != '/') base += '/';
    std::string perLanguage = base + "oemopt_" + std::string(langCode) + ".dat";
    std::error_code ec;
    // The error_code form turns a failed check on the per-language file into "absent", so the
    // shared oemopt.dat is used.
    return std::filesystem::is_regular_file(perLanguage, ec) ? perLanguage : base + "oemopt.dat";
}

std::string ReadOemText(std::string_view name, const std::string& dir, std::string_view langCode) {
    // The file holds only hexadecimal text, so it is read as plain ASCII.
    return OemTextOf(TIniFile::Load(OemFilePath(dir, langCode)), name);
}

std::string OemTextOf(const TIniFile& ini, std::string_view name) {
    // Hex writes upper case, and the file's keys still match when written in lower case, because
    // INI names are compared without regard to case.
    std::string value = ini.ReadString(Hex(Cipher("Setting")), Hex(Cipher(ToLower(name))), "");
    if (value.empty()) return {};
    auto bytes = Unhex(value);
    // An odd-length or non-hex value reads as empty, the same as a missing key.
    return bytes ? Decipher(*bytes) : std::string();
}

} // namespace qm::oem
