// Firmware file kinds and the PK2 package check: every fault is found before anything is sent.

#include "discovery/DevInfo.h"
#include "upgrade/UpgradePackage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace qm::upgrade;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters of text into bytes, with no terminating zero.
Bytes B(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Writes value as four little-endian bytes of its two's complement form, starting at index at; for
// example, -1 becomes FF FF FF FF and 5 becomes 05 00 00 00. The caller must keep at + 3 inside
// bytes.
void PutInt(Bytes& bytes, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// Like File in the upload test, but it writes raw bytes and adds no extension.
class TempFile {
  public:
    explicit TempFile(const Bytes& bytes)
        : path_((std::filesystem::temp_directory_path() /
                 ("qm_pkg_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)))
                    .string()) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    static inline int counter_ = 0;
    std::string path_;
};

// Fewer bytes than the magic gives TooShort, and an empty buffer gives TooShort as well. Case
// matters, and the package magic includes its trailing zero byte.
TEST(PackageKind, ByMagicValue) {
    const struct {
        Bytes head;
        TPackageKind kind;
    } cases[] = {
        {{0x42, 0x4E, 0x45, 0x47, 0x00}, TPackageKind::MoiSystem},
        {{0xBD, 0x9A, 0x0C, 0x44}, TPackageKind::MoiWebUi},
        {{'P', 'K', '2', 0, 9, 9}, TPackageKind::CtpPackage},
        {B("PK2!"), TPackageKind::Unknown}, // the 0 byte belongs to the magic
        {B("bneg"), TPackageKind::Unknown},
        {{0x42, 0x4E, 0x45}, TPackageKind::TooShort},
        {{}, TPackageKind::TooShort},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectPackageKind(c.head), c.kind) << ::testing::PrintToString(c.head);
}

// For MoI, the file's magic must match the part being flashed. The binary family accepts any
// content, while CGI and CTP expect a package. A three-byte file or a missing path counts as
// Unreadable for every family tried.
TEST(PackageKind, UploadFileFitsFamilyAndPart) {
    const TempFile bneg(B("BNEGxxxx")), web(Bytes{0xBD, 0x9A, 0x0C, 0x44, 1}), pk2(Bytes{'P', 'K', '2', 0}),
        other(B("ZIPZ")), tiny(B("abc"));
    const struct {
        int family;
        TFirmwarePart part;
        const TempFile* file;
        TFileCheck check;
    } cases[] = {
        {qm::dfMoI, TFirmwarePart::System, &bneg, TFileCheck::Ok},
        {qm::dfMoI, TFirmwarePart::WebUi, &bneg, TFileCheck::WrongKind},
        {qm::dfMoI, TFirmwarePart::WebUi, &web, TFileCheck::Ok},
        {qm::dfMoI, TFirmwarePart::System, &other, TFileCheck::WrongKind},
        {qm::dfBinary, TFirmwarePart::System, &other, TFileCheck::Ok}, // content not examined
        {qm::dfCgi, TFirmwarePart::WebUi, &pk2, TFileCheck::Ok},
        {qm::dfCtp, TFirmwarePart::System, &pk2, TFileCheck::Ok},
        {qm::dfCtp, TFirmwarePart::System, &bneg, TFileCheck::WrongKind},
        {qm::dfCgi, TFirmwarePart::System, &tiny, TFileCheck::Unreadable},
        {qm::dfMoI, TFirmwarePart::System, &tiny, TFileCheck::Unreadable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckUploadFile(c.family, c.part, c.file->path()), c.check)
            << "family " << c.family << " file " << c.file->path();
    EXPECT_EQ(CheckUploadFile(qm::dfCgi, TFirmwarePart::System, "/nonexistent/qm.bin"),
              TFileCheck::Unreadable);
}

// A sound package: FILE "app.bin" (3000 bytes), a CMD, a record of another type, FILE with a name that
// carries bytes after its 0 byte.
Bytes SoundPackage() {
    // i * 7 is cut down to a byte, so byte 1 holds 7, which is checked below.
    Bytes data(3000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<TPackageEntry> entries = {
        {"FILE", "app.bin", data},
        {"CMD ", "", B("reboot now")},
        {"XTRA", "", B("skipped")},
        {"FILE", std::string("ver\0junk", 8), B("2.0")},
    };
    return BuildPackage(entries);
}

TEST(Package, SoundPackageListsEveryRecord) {
    TPackage p;
    const TPackageCheck check = ParsePackage(SoundPackage(), p);
    ASSERT_TRUE(check.Ok()) << check.Reason();
    ASSERT_EQ(p.records.size(), 4u);
    EXPECT_EQ(p.records[0].type, TRecordType::File);
    EXPECT_EQ(p.records[0].name, "app.bin");
    // Data returns the record's bytes inside the parsed buffer, which must be exactly the 3000
    // bytes written.
    ASSERT_EQ(p.Data(p.records[0]).size(), 3000u);
    EXPECT_EQ(p.Data(p.records[0])[1], 7);
    EXPECT_EQ(p.records[1].type, TRecordType::Command);
    EXPECT_EQ(std::string(p.Data(p.records[1]).begin(), p.Data(p.records[1]).end()), "reboot now");
    EXPECT_EQ(p.records[2].type, TRecordType::Other);
    EXPECT_EQ(p.records[3].name, "ver"); // read up to its first 0 byte
    // 3003 counts the 3000 bytes of app.bin and the 3 bytes of "2.0"; the CMD and XTRA records are
    // left out of the total.
    EXPECT_EQ(p.FileDataBytes(), 3003u);

    TPackage empty;
    EXPECT_TRUE(ParsePackage(BuildPackage({}), empty).Ok()); // no records at all is a package
}

TEST(Package, DamagedPackagesAreRefusedWithTheRecordAtFault) {
    // The total length is 3175: record 3 has a 24-byte header, a 4-byte name length, an 8-byte
    // name, a 4-byte data length and 3 data bytes.
    const Bytes sound = SoundPackage();
    // Offsets in the sound package: record 0 at 28 (body at 52: N at 52, name at 56, D at 63, data
    // at 67), record 1 at 3067, record 2 at 3101, record 3 at 3132.
    auto with = [&](auto change) {
        Bytes b = sound;
        change(b);
        return b;
    };
    Bytes longName(300, 'n');
    // 2041 bytes is past the 2038-byte limit worked out at the end of this test.
    Bytes longCommand(2041, 'c');
    const struct {
        const char* what;
        Bytes bytes;
        TPackageError error;
        int record;
    } cases[] = {
        {"header cut", Bytes(sound.begin(), sound.begin() + 27), TPackageError::TooShort, -1},
        {"wrong magic", with([](Bytes& b) { b[3] = '!'; }), TPackageError::NotPackage, -1},
        {"negative count", with([](Bytes& b) { PutInt(b, 24, -1); }), TPackageError::BadRecordCount, -1},
        {"count past the records", with([](Bytes& b) { PutInt(b, 24, 5); }), TPackageError::RecordHeaderCut,
         4},
        {"count short of the records", with([](Bytes& b) { PutInt(b, 24, 3); }), TPackageError::TrailingBytes,
         -1},
        {"last record cut", Bytes(sound.begin(), sound.end() - 1), TPackageError::RecordPastEnd, 3},
        {"record header cut", Bytes(sound.begin(), sound.begin() + 3067 + 10), TPackageError::RecordHeaderCut,
         1},
        {"length past the end", with([](Bytes& b) { PutInt(b, 28 + 20, 0x7FFFFFF0); }),
         TPackageError::RecordPastEnd, 0},
        {"negative length", with([](Bytes& b) { PutInt(b, 28 + 20, -8); }), TPackageError::BadLength, 0},
        {"name past the body", with([](Bytes& b) { PutInt(b, 52, 4000); }), TPackageError::FileLayout, 0},
        {"data length disagrees", with([](Bytes& b) { PutInt(b, 63, 2999); }), TPackageError::FileLayout, 0},
        {"negative data length", with([](Bytes& b) { PutInt(b, 63, -1); }), TPackageError::BadLength, 0},
        {"name with a line break", with([](Bytes& b) { b[58] = '\n'; }), TPackageError::BadName, 0},
        {"empty name", with([](Bytes& b) { b[56] = 0; }), TPackageError::BadName, 0},
        {"name too long",
         BuildPackage(
             std::vector<TPackageEntry>{{"FILE", std::string(longName.begin(), longName.end()), B("x")}}),
         TPackageError::NameTooLong, 0},
        {"file without data", BuildPackage(std::vector<TPackageEntry>{{"FILE", "a", {}}}),
         TPackageError::EmptyFile, 0},
        {"command too long", BuildPackage(std::vector<TPackageEntry>{{"CMD ", "", longCommand}}),
         TPackageError::CommandTooLong, 0},
    };
    for (const auto& c : cases) {
        TPackage p;
        const TPackageCheck check = ParsePackage(c.bytes, p);
        EXPECT_EQ(check.error, c.error) << c.what << ": " << check.Reason();
        EXPECT_EQ(check.record, c.record) << c.what;
        // A failed parse must leave the package empty rather than half filled.
        EXPECT_TRUE(p.records.empty() && p.bytes.empty()) << c.what;
    }
    // The longest command that fits one request: "CMD 2038\r\n" and 2038 bytes make 2048.
    TPackage fits;
    // "CMD 2038\r\n" is 10 bytes, so 2038 data bytes reach 2048 exactly, and 2039 bytes go one
    // byte over.
    EXPECT_TRUE(
        ParsePackage(BuildPackage(std::vector<TPackageEntry>{{"CMD ", "", Bytes(2038, 'c')}}), fits).Ok());
    EXPECT_EQ(
        ParsePackage(BuildPackage(std::vector<TPackageEntry>{{"CMD ", "", Bytes(2039, 'c')}}), fits).error,
        TPackageError::CommandTooLong);
}

// ReadPackage loads the file and parses it as ParsePackage does. A path that cannot be opened
// gives CannotRead, with a reason that is not empty.
TEST(Package, ReadFromFile) {
    const TempFile file(SoundPackage());
    TPackage p;
    EXPECT_TRUE(ReadPackage(file.path(), p).Ok());
    EXPECT_EQ(p.records.size(), 4u);
    const TPackageCheck missing = ReadPackage("/nonexistent/qm.pk2", p);
    EXPECT_EQ(missing.error, TPackageError::CannotRead);
    EXPECT_FALSE(missing.Reason().empty());
}

} // namespace
