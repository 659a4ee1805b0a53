/*
 * Turns hand-written hex text into datagram bytes for the discovery tests, and joins or truncates
 * byte sequences. Hex parses a token at a time, Cat concatenates views, and First takes a prefix
 * view of a vector. Any character that is not a hex digit, an odd-length token or a misplaced star
 * calls std::abort.
 */
#pragma once
// Hand-written datagram fixtures: whitespace-separated tokens of hex pairs ("4d4f5f49"), or "NN*K" for
// K bytes of value NN. A malformed fixture aborts the test run.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

inline std::vector<std::uint8_t> Hex(std::string_view text) {
    // Maps one hex digit of either case to 0–15. Any other character aborts, so a typo in a
    // fixture stops the run.
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        std::abort();
    };
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        // A token runs to the next blank or newline, or to the end of the text when there is none.
        // Tabs and carriage returns are not separators, so they reach digit() and abort.
        std::size_t end = text.find_first_of(" \n", i);
        std::string_view tok = text.substr(i, end == std::string_view::npos ? text.size() - i : end - i);
        i += tok.size();
        if (auto star = tok.find('*'); star != std::string_view::npos) {
            // The star must come right after exactly two hex digits. For example "00*12" appends
            // twelve zero bytes, because the count after the star is parsed as decimal by stoul.
            if (star != 2) std::abort();
            auto value = static_cast<std::uint8_t>(digit(tok[0]) << 4 | digit(tok[1]));
            out.insert(out.end(), std::stoul(std::string(tok.substr(3))), value);
            continue;
        }
        // Plain tokens must have an even length, so "4d4f5f49" gives four bytes.
        if (tok.size() % 2) std::abort();
        for (std::size_t k = 0; k < tok.size(); k += 2)
            out.push_back(static_cast<std::uint8_t>(digit(tok[k]) << 4 | digit(tok[k + 1])));
    }
    return out;
}

inline std::vector<std::uint8_t> Cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (auto p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// std::span::first does not check its bound, so n must not exceed d.size(). The returned view
// points into d and is valid only while d lives unchanged.
inline std::span<const std::uint8_t> First(const std::vector<std::uint8_t>& d, std::size_t n) {
    return std::span(d).first(n);
}

} // namespace qm::test
