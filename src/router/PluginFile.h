#pragma once
// Checks of a plug-in file made without running any of its code: what the file is (an ELF shared
// object for this machine that exports the plug-in's entry points), and its SHA-256 digest.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::router {

// A plug-in file larger than this is refused (the largest known plug-ins are well under 1 MiB).
inline constexpr std::size_t kMaxPluginFileSize = 16u * 1024 * 1024;

enum class TPluginFileFault {
    None,
    Unreadable,     // missing or not a regular file
    Empty,          // no bytes at all
    TooLarge,       // over kMaxPluginFileSize
    NotElf,         // no ELF header: an HTML page, text, an archive
    OtherMachine,   // ELF of another architecture, word size or byte order
    NotShared,      // an ELF program or object file, not a shared object
    Damaged,        // cut short or with tables that do not fit the file
    MissingExports, // GetPortForward, SetPortForward or GetPluginVersion not exported
    DigestMismatch, // the SHA-256 differs from the one given
};

struct TPluginFileCheck {
    TPluginFileFault fault = TPluginFileFault::Unreadable;
    std::string sha256; // lower-case hex of the bytes checked; empty when the file could not be read
    std::string why;    // what is wrong, in words; empty when fault is None
};

// Reads the file once and checks those very bytes. expectedSha256 (hex, any letter case) is
// compared when not empty.
TPluginFileCheck CheckPluginFile(const std::string& path, std::string_view expectedSha256 = {});

// Whether a catalogue's file name is acceptable for a plug-in: a plain name inside the folder (not
// empty, no "/" or "\", no leading ".", no NUL) that ends in ".so" after at least one character.
bool IsPluginFileName(std::string_view name);

// Lower-case hex SHA-256 of bytes.
std::string Sha256Hex(std::string_view bytes);

} // namespace qm::router
