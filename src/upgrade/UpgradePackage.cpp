/*
 * Classifies firmware files by their first four bytes, decides whether a file suits a camera
 * family, and reads, checks and writes PK2 packages. ReadPackage loads a file through ReadFile and
 * hands the bytes to ParsePackage. ParsePackage walks the records in order from byte 28 and stops
 * at the first fault, returning a TPackageCheck that names the record and the byte offset. Only on
 * success does it move the bytes and the record list into the output. Reason turns a check into a
 * log sentence, and BuildPackage writes the same layout in the other direction.
 */
#include "upgrade/UpgradePackage.h"

#include "discovery/DevInfo.h"

#include <cstring>
#include <fstream>
#include <openssl/evp.h>

namespace qm::upgrade {

namespace {

constexpr std::uint8_t kPk2Magic[4] = {'P', 'K', '2', 0};
constexpr std::uint8_t kMoiSystemMagic[4] = {0x42, 0x4E, 0x45, 0x47};
constexpr std::uint8_t kMoiWebUiMagic[4] = {0xBD, 0x9A, 0x0C, 0x44};

bool Begins(std::span<const std::uint8_t> bytes, const std::uint8_t (&magic)[4]) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

// Assembles four bytes lowest first and reinterprets them as signed, so a value with the top bit
// set comes back negative for callers to reject; e.g. 0A 01 00 00 gives 266. The caller must
// ensure at + 4 is within bytes.
std::int32_t ReadInt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    const std::uint32_t v = std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                            std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
    return static_cast<std::int32_t>(v);
}

// Reads at most limit + 1 bytes, so that a larger file shows as larger than limit.
bool ReadFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.clear();
    char buffer[65536];
    // Reads 64 KiB chunks while no more than limit bytes are held, so an oversized file ends up
    // above limit without being read whole.
    while (out.size() <= limit) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        out.insert(out.end(), buffer, buffer + got);
        // A short last read sets failbit at end of file, which ends the loop; only badbit counts
        // as failure below.
        if (!in) break;
    }
    return !in.bad();
}

// E.g. 2038 gives 4, and 0 gives 1.
std::size_t DecimalDigits(std::size_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

TPackageKind DetectPackageKind(std::span<const std::uint8_t> head) {
    // Checked first so that Begins always sees four bytes.
    if (head.size() < kMagicSize) return TPackageKind::TooShort;
    if (Begins(head, kMoiSystemMagic)) return TPackageKind::MoiSystem;
    if (Begins(head, kMoiWebUiMagic)) return TPackageKind::MoiWebUi;
    if (Begins(head, kPk2Magic)) return TPackageKind::CtpPackage;
    return TPackageKind::Unknown;
}

std::optional<TPackageKind> DetectFileKind(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Zero-filled, and gcount passes on only the bytes actually read, so a 3-byte file comes back
    // TooShort instead of being matched against zero padding.
    std::uint8_t head[kMagicSize] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // Hitting the end of a short file sets eof and fail but not bad, so only bad is an error.
    if (in.bad()) return std::nullopt;
    return DetectPackageKind(std::span<const std::uint8_t>(head, static_cast<std::size_t>(in.gcount())));
}

TFileCheck CheckUploadFile(int family, TFirmwarePart part, const std::string& path) {
    const auto kind = DetectFileKind(path);
    // A file that cannot be opened and one under four bytes both become Unreadable.
    if (!kind || *kind == TPackageKind::TooShort) return TFileCheck::Unreadable;
    switch (family) {
    case dfMoI:
        return *kind == (part == TFirmwarePart::System ? TPackageKind::MoiSystem : TPackageKind::MoiWebUi)
                   ? TFileCheck::Ok
                   : TFileCheck::WrongKind;
    case dfCtp:
        return *kind == TPackageKind::CtpPackage ? TFileCheck::Ok : TFileCheck::WrongKind;
    // Any other family accepts every file of at least four bytes.
    default:
        return TFileCheck::Ok;
    }
}

std::uint64_t TPackage::FileDataBytes() const {
    std::uint64_t total = 0;
    // Command and Other records add nothing.
    for (const TPackageRecord& record : records)
        if (record.type == TRecordType::File) total += record.dataLength;
    return total;
}

std::string TPackageCheck::Reason() const {
    std::string what;
    // Faults of the whole file return a plain sentence. Record faults fall through to the prefixed
    // form. TrailingBytes has record -1, so it gives only the offset.
    switch (error) {
    case TPackageError::None:
        return "the package is sound";
    case TPackageError::CannotRead:
        return "the file cannot be read";
    case TPackageError::TooLarge:
        return "the file is larger than an upgrade package can be";
    case TPackageError::TooShort:
        return "the file is shorter than a package header";
    case TPackageError::NotPackage:
        return "the file is not an upgrade package";
    case TPackageError::BadRecordCount:
        return "the package header gives a negative record count";
    case TPackageError::RecordHeaderCut:
        what = "the record header runs past the end of the file";
        break;
    case TPackageError::BadLength:
        what = "a length is negative";
        break;
    case TPackageError::RecordPastEnd:
        what = "the body runs past the end of the file";
        break;
    case TPackageError::FileLayout:
        what = "the name and data lengths do not add up to the body length";
        break;
    case TPackageError::NameTooLong:
        what = "the file name is longer than 255 bytes";
        break;
    case TPackageError::BadName:
        what = "the file name is empty or holds control characters";
        break;
    case TPackageError::EmptyFile:
        what = "the file has no data";
        break;
    case TPackageError::CommandTooLong:
        what = "the command is too long for one request";
        break;
    case TPackageError::TrailingBytes:
        return "bytes follow the last record (at byte " + std::to_string(offset) + ")";
    }
    return "record " + std::to_string(record) + " (at byte " + std::to_string(offset) + "): " + what;
}

TPackageCheck ParsePackage(std::vector<std::uint8_t> bytes, TPackage& out) {
    // Reset first so that out is empty on every early return.
    out = TPackage{};
    TPackageCheck check;
    // Fills in all three fields together and returns a copy, so each failure reports error, record
    // and offset at once.
    auto fail = [&](TPackageError error, int record, std::size_t offset) {
        check.error = error;
        check.record = record;
        check.offset = offset;
        return check;
    };
    // The offset reported is the limit itself.
    if (bytes.size() > kMaxPackageSize) return fail(TPackageError::TooLarge, -1, kMaxPackageSize);
    if (bytes.size() < kPackageHeaderSize) return fail(TPackageError::TooShort, -1, bytes.size());
    if (!Begins(bytes, kPk2Magic)) return fail(TPackageError::NotPackage, -1, 0);
    // The record count follows the 20 unused header bytes.
    const std::int32_t count = ReadInt(bytes, 24);
    if (count < 0) return fail(TPackageError::BadRecordCount, -1, 24);

    std::vector<TPackageRecord> records;
    std::size_t at = kPackageHeaderSize;
    for (std::int32_t i = 0; i < count; ++i) {
        // at never passes bytes.size(), because each body is bounds-checked before at advances, so
        // this cannot wrap.
        const std::size_t left = bytes.size() - at;
        if (left < kRecordHeaderSize) return fail(TPackageError::RecordHeaderCut, i, at);
        TPackageRecord record;
        record.offset = at;
        std::memcpy(record.tag.data(), &bytes[at], 4);
        const std::int32_t length = ReadInt(bytes, at + 20);
        if (length < 0) return fail(TPackageError::BadLength, i, at + 20);
        const std::size_t body = at + kRecordHeaderSize;
        record.bodyLength = static_cast<std::size_t>(length);
        // Compared against the space left instead of computing body + length, so a large L cannot
        // overflow the sum.
        if (record.bodyLength > bytes.size() - body) return fail(TPackageError::RecordPastEnd, i, at);

        if (std::memcmp(record.tag.data(), "FILE", 4) == 0) {
            record.type = TRecordType::File;
            // The body must at least hold the N and D fields.
            if (record.bodyLength < 8) return fail(TPackageError::FileLayout, i, body);
            const std::int32_t nameLength = ReadInt(bytes, body);
            if (nameLength < 0) return fail(TPackageError::BadLength, i, body);
            // Keeps the D field inside the body: nameAt + N + 4 <= body + L.
            if (static_cast<std::size_t>(nameLength) > record.bodyLength - 8)
                return fail(TPackageError::FileLayout, i, body);
            if (static_cast<std::size_t>(nameLength) > kMaxFileName)
                return fail(TPackageError::NameTooLong, i, body);
            const std::size_t nameAt = body + 4;
            const std::int32_t dataLength = ReadInt(bytes, nameAt + nameLength);
            if (dataLength < 0) return fail(TPackageError::BadLength, i, nameAt + nameLength);
            // E.g. name "a.bin" (N = 5) with D = 100 needs L = 5 + 100 + 8 = 113.
            if (static_cast<std::size_t>(nameLength) + static_cast<std::size_t>(dataLength) + 8 !=
                record.bodyLength)
                return fail(TPackageError::FileLayout, i, body);
            const auto nameBegin = bytes.begin() + static_cast<std::ptrdiff_t>(nameAt);
            std::string name(nameBegin, nameBegin + nameLength);
            // Cuts the name at its first 0 byte, so zero padding is accepted; a name that starts
            // with 0 becomes empty and fails below.
            name.resize(std::strlen(name.c_str()));
            bool clean = !name.empty();
            for (unsigned char c : name)
                if (c < 0x20 || c == 0x7F) clean = false;
            if (!clean) return fail(TPackageError::BadName, i, nameAt);
            if (dataLength == 0) return fail(TPackageError::EmptyFile, i, nameAt + nameLength);
            record.name = std::move(name);
            // Past the name and the 4-byte D field; for N = 5 this is body + 13.
            record.dataOffset = nameAt + static_cast<std::size_t>(nameLength) + 4;
            record.dataLength = static_cast<std::size_t>(dataLength);
        } else if (std::memcmp(record.tag.data(), "CMD ", 4) == 0) {
            // E.g. L = 100 needs 4 + 3 + 2 + 100 = 109 bytes; the largest L that fits 2048 is
            // 2038.
            record.type = TRecordType::Command;
            // "CMD " + L + "\r\n" + L bytes.
            if (4 + DecimalDigits(record.bodyLength) + 2 + record.bodyLength > kMaxRequestSize)
                return fail(TPackageError::CommandTooLong, i, at);
            record.dataOffset = body;
            record.dataLength = record.bodyLength;
        } else {
            // dataLength stays 0, so Data gives an empty span and the body is only skipped.
            record.type = TRecordType::Other;
            record.dataOffset = body;
        }
        records.push_back(std::move(record));
        // Moves to the next record header, just past this body.
        at = body + static_cast<std::size_t>(length);
    }
    // After count records, the file must end exactly where the last body ends.
    if (at != bytes.size()) return fail(TPackageError::TrailingBytes, -1, at);

    // Reached only when every record passed.
    out.bytes = std::move(bytes);
    out.records = std::move(records);
    return check;
}

TPackageCheck ReadPackage(const std::string& path, TPackage& out) {
    out = TPackage{};
    std::vector<std::uint8_t> bytes;
    // Only an open or read failure lands here, with record -1 and offset 0. An oversized file
    // still reads, and ParsePackage reports it as TooLarge.
    if (!ReadFile(path, kMaxPackageSize, bytes)) {
        TPackageCheck check;
        check.error = TPackageError::CannotRead;
        return check;
    }
    return ParsePackage(std::move(bytes), out);
}

std::vector<std::uint8_t> BuildPackage(std::span<const TPackageEntry> entries) {
    // Bytes 4 to 23 stay zero.
    std::vector<std::uint8_t> out(kPackageHeaderSize, 0);
    std::memcpy(out.data(), kPk2Magic, 4);
    // Writes little-endian, matching ReadInt.
    auto putInt = [](std::vector<std::uint8_t>& to, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            to[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    putInt(out, 24, static_cast<std::uint32_t>(entries.size()));
    for (const TPackageEntry& entry : entries) {
        std::vector<std::uint8_t> body;
        // A FILE body is N, the name, D, then the data, so L = N + D + 8; for any other tag the
        // data alone is the body.
        if (entry.tag == "FILE") {
            body.resize(4);
            putInt(body, 0, static_cast<std::uint32_t>(entry.name.size()));
            body.insert(body.end(), entry.name.begin(), entry.name.end());
            body.resize(body.size() + 4);
            putInt(body, body.size() - 4, static_cast<std::uint32_t>(entry.data.size()));
        }
        body.insert(body.end(), entry.data.begin(), entry.data.end());
        std::vector<std::uint8_t> header(kRecordHeaderSize, 0);
        // A tag shorter than four characters is padded with zeros, and a longer one is cut to
        // four.
        for (std::size_t i = 0; i < 4 && i < entry.tag.size(); ++i)
            header[i] = static_cast<std::uint8_t>(entry.tag[i]);
        unsigned int length = 0;
        // The 16-byte MD5 of the body fills header bytes 4 to 19; the length it reports is not
        // used.
        EVP_Digest(body.data(), body.size(), &header[4], &length, EVP_md5(), nullptr);
        // The body length L goes at header byte 20, where ParsePackage reads it.
        putInt(header, 20, static_cast<std::uint32_t>(body.size()));
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

} // namespace qm::upgrade
