#pragma once
// Firmware files: which kind a file is by its first bytes, what each camera family accepts, and the
// "PK2" package of the CTP family's socket upgrade, read and checked whole before anything is sent.
//
// PK2 layout (integers 32-bit little-endian, signed):
//   0   "PK2\0"
//   4   20 bytes, not used
//   24  n: the number of records that follow
//   28  n records: a 24-byte header (tag "FILE", "CMD " or any other 4 bytes; a 16-byte digest that
//       nothing checks; L, the body length) and L body bytes.
//       "FILE" body: N, N bytes of name (read up to its first 0 byte), D, D bytes of data; L = N + D + 8.
//       "CMD " body: L bytes of command text. Other tags: L bytes that are skipped.
//
// Everything here is pure (bytes in, value out) except the two functions that read a file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::upgrade {

// ---- Kinds by magic value --------------------------------------------------------------------------

enum class TPackageKind {
    TooShort,   // fewer than 4 bytes
    Unknown,    // none of the values below
    MoiSystem,  // "BNEG": system firmware of the MO_I family
    MoiWebUi,   // BD 9A 0C 44: web-page firmware of the MO_I family
    CtpPackage, // "PK2\0": a socket upgrade package of the CTP family
};

inline constexpr std::size_t kMagicSize = 4;

// The kind of a file that begins with head (only the first kMagicSize bytes are looked at).
TPackageKind DetectPackageKind(std::span<const std::uint8_t> head);
// The kind of the file at path; none when it cannot be opened or read.
std::optional<TPackageKind> DetectFileKind(const std::string& path);

// Which firmware of the camera an upload replaces.
enum class TFirmwarePart { WebUi, System };

enum class TFileCheck {
    Ok,
    Unreadable, // the file cannot be opened or has fewer than 4 bytes
    WrongKind,  // MO_I: not the magic of the chosen part; CTP: not a PK2 package
};

// Whether the file may be sent to a camera of family (TDevFamily code) as part. MO_I wants the magic
// of the chosen part; the binary, CGI and vendor-library families want 4 readable bytes and look at no
// content; CTP wants the PK2 magic here (ReadPackage checks the rest before the session starts).
TFileCheck CheckUploadFile(int family, TFirmwarePart part, const std::string& path);

// ---- PK2 packages ----------------------------------------------------------------------------------

inline constexpr std::size_t kPackageHeaderSize = 28;
inline constexpr std::size_t kRecordHeaderSize = 24;
// Every request of the transfer (text head and payload) fits in this many bytes.
inline constexpr std::size_t kMaxRequestSize = 2048;
// A file name of a "FILE" record has at most this many bytes.
inline constexpr std::size_t kMaxFileName = 255;
// Larger files are not read.
inline constexpr std::size_t kMaxPackageSize = 256u << 20;

enum class TRecordType { File, Command, Other };

struct TPackageRecord {
    TRecordType type = TRecordType::Other;
    std::array<std::uint8_t, 4> tag{};
    std::size_t offset = 0;     // of the record header in the package
    std::size_t bodyLength = 0; // L
    // "FILE": the name (up to its first 0 byte) and where the D data bytes are.
    // "CMD ": data is the command text (the whole body).
    std::string name;
    std::size_t dataOffset = 0;
    std::size_t dataLength = 0;
};

struct TPackage {
    std::vector<std::uint8_t> bytes; // the whole file, as checked; the transfer sends from here
    std::vector<TPackageRecord> records;

    // The bytes of a record's data (FILE data or CMD text).
    std::span<const std::uint8_t> Data(const TPackageRecord& record) const {
        return std::span<const std::uint8_t>(bytes).subspan(record.dataOffset, record.dataLength);
    }
    // Bytes the transfer sends as "DATA" payload: the data of every FILE record.
    std::uint64_t FileDataBytes() const;
};

enum class TPackageError {
    None,
    CannotRead,      // the file cannot be opened or read
    TooLarge,        // more than kMaxPackageSize bytes
    TooShort,        // fewer than 28 bytes
    NotPackage,      // does not begin with "PK2\0"
    BadRecordCount,  // negative record count
    RecordHeaderCut, // a record header runs past the end of the file
    BadLength,       // a length that is negative
    RecordPastEnd,   // a record body runs past the end of the file
    FileLayout,      // a FILE body whose N and D do not add up to L
    NameTooLong,     // a FILE name longer than kMaxFileName
    BadName,         // a FILE name that is empty or holds control characters
    EmptyFile,       // a FILE record with no data (D = 0)
    CommandTooLong,  // a CMD record whose request would not fit kMaxRequestSize
    TrailingBytes,   // bytes after the last record
};

struct TPackageCheck {
    TPackageError error = TPackageError::None;
    int record = -1;        // 0-based index of the record at fault; -1 for the package header
    std::size_t offset = 0; // where in the file the fault lies

    bool Ok() const { return error == TPackageError::None; }
    // One English sentence for logs and the dialog's detail line, e.g.
    // "record 3 (at byte 1052): the body runs past the end of the file".
    std::string Reason() const;
};

// Checks the whole package in bytes and, when it is sound, moves the bytes and the record list into
// out. out is left empty on failure.
TPackageCheck ParsePackage(std::vector<std::uint8_t> bytes, TPackage& out);
// Reads the file at path (at most kMaxPackageSize bytes) and ParsePackage's it.
TPackageCheck ReadPackage(const std::string& path, TPackage& out);

// ---- Making packages (the project's test packages) --------------------------------------------------

struct TPackageEntry {
    std::string tag = "FILE";       // "FILE", "CMD " or any other 4 characters
    std::string name;               // FILE: the file name
    std::vector<std::uint8_t> data; // FILE: the data; CMD: the command text; others: the body
};
// A package of these records in order; record digests are the MD5 of each record's body.
std::vector<std::uint8_t> BuildPackage(std::span<const TPackageEntry> entries);

} // namespace qm::upgrade
