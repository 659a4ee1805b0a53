#include "protocols/Base64.h"

#include <algorithm>
#include <cstddef>
#include <openssl/evp.h>

namespace qm::b64 {
namespace {

// EVP_*Block take int lengths; large inputs go through in slices that keep the 3:4 grouping.
constexpr std::size_t kEncodeSlice = 3 * 1024 * 1024;
constexpr std::size_t kDecodeSlice = 4 * 1024 * 1024;

bool IsAlphabet(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::string block;
    for (std::size_t pos = 0; pos < bytes.size(); pos += kEncodeSlice) {
        const std::size_t n = std::min(kEncodeSlice, bytes.size() - pos);
        block.resize((n + 2) / 3 * 4 + 1); // EVP_EncodeBlock writes a terminating NUL
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(block.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data() + pos), static_cast<int>(n));
        out.append(block.data(), static_cast<std::size_t>(written));
    }
    return out;
}

std::optional<std::string> Decode(std::string_view text) {
    // Line breaks and blanks (as in wrapped MIME text) are allowed anywhere and ignored; everything
    // else must be the standard alphabet in groups of four, with "=" padding only at the very end.
    std::string clean;
    clean.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsSpace(c)) continue;
        if (!IsAlphabet(c) && c != '=') return std::nullopt;
        clean.push_back(ch);
    }
    if (clean.size() % 4 != 0) return std::nullopt;
    const std::size_t firstPad = clean.find('=');
    std::size_t pad = 0;
    if (firstPad != std::string::npos) {
        pad = clean.size() - firstPad;
        if (pad > 2 || clean.find_first_not_of('=', firstPad) != std::string::npos) return std::nullopt;
    }

    std::string out;
    out.reserve(clean.size() / 4 * 3);
    std::string block;
    for (std::size_t pos = 0; pos < clean.size(); pos += kDecodeSlice) {
        const std::size_t n = std::min(kDecodeSlice, clean.size() - pos);
        block.resize(n / 4 * 3);
        const int written =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(block.data()),
                            reinterpret_cast<const unsigned char*>(clean.data() + pos), static_cast<int>(n));
        if (written < 0) return std::nullopt;
        out.append(block.data(), static_cast<std::size_t>(written));
    }
    // EVP_DecodeBlock counts the padding positions as zero bytes.
    out.resize(out.size() - pad);
    return out;
}

} // namespace qm::b64
