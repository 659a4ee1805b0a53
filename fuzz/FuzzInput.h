#pragma once
// Helpers shared by the fuzz targets. A target receives one input of arbitrary bytes; targets that
// feed a parser several messages in a row read the input as a sequence of chunks, each a 16-bit
// big-endian length and that many bytes (the last chunk takes what is left when the length runs past
// the end), so that a mutation of one message keeps the others intact.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::fuzz {

using Bytes = std::span<const std::uint8_t>;

inline std::string_view AsText(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::vector<Bytes> Chunks(Bytes input) {
    std::vector<Bytes> out;
    while (input.size() >= 2) {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(input[0] << 8 | input[1]), input.size() - 2);
        out.push_back(input.subspan(2, n));
        input = input.subspan(2 + n);
    }
    return out;
}

// The chunk form of a sequence of messages: what the seed corpora hold.
inline std::string ChunkText(const std::vector<std::string>& messages) {
    std::string out;
    for (const std::string& m : messages) {
        const std::size_t n = std::min<std::size_t>(m.size(), 0xFFFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
        out.append(m, 0, n);
    }
    return out;
}

// The first byte chooses among `count` readers; the rest is their input.
struct TPick {
    unsigned which = 0;
    Bytes rest;
};
inline TPick Pick(Bytes input, unsigned count) {
    if (input.empty()) return {0, input};
    return {input[0] % count, input.subspan(1)};
}

// A broken promise of the code under test: reported and turned into a crash, which the fuzzer keeps.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

} // namespace qm::fuzz

#define QM_FUZZ_CHECK(cond)                                                                                  \
    do {                                                                                                     \
        if (!(cond)) ::qm::fuzz::Fail(#cond, __FILE__, __LINE__);                                            \
    } while (0)
