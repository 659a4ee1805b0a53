// Firmware files: the kind by the first bytes and the socket upgrade's package, checked whole before
// anything is sent; also the reply lines of the transfer and the option file's scrambling key. A
// package that passes must describe only bytes it holds, and must read the same when made again from
// what was read.

#include "FuzzInput.h"
#include "upgrade/SocketUpgrade.h"
#include "upgrade/UpgradePackage.h"

using namespace qm::upgrade;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qm::fuzz::Bytes input(data, size);
    (void)DetectPackageKind(input);
    const std::string_view text = qm::fuzz::AsText(input);
    (void)ClassifyReply(text.substr(0, text.find('\r')));
    (void)ParseScrambleKey(text.substr(0, 16));

    TPackage package;
    const TPackageCheck check = ParsePackage(std::vector<std::uint8_t>(input.begin(), input.end()), package);
    if (!check.Ok()) {
        QM_FUZZ_CHECK(package.records.empty() && package.bytes.empty());
        QM_FUZZ_CHECK(!check.Reason().empty());
        return 0;
    }
    QM_FUZZ_CHECK(DetectPackageKind(input) == TPackageKind::CtpPackage);
    std::vector<TPackageEntry> entries;
    for (const TPackageRecord& r : package.records) {
        QM_FUZZ_CHECK(r.dataOffset <= size && r.dataLength <= size - r.dataOffset);
        QM_FUZZ_CHECK(r.offset + kRecordHeaderSize + r.bodyLength <= size);
        if (r.type == TRecordType::File)
            QM_FUZZ_CHECK(!r.name.empty() && r.name.size() <= kMaxFileName && r.dataLength > 0);
        const auto bytes = package.Data(r);
        TPackageEntry e;
        e.tag.assign(r.tag.begin(), r.tag.end());
        e.name = r.name;
        if (r.type == TRecordType::Other) {
            const auto body = std::span<const std::uint8_t>(package.bytes)
                                  .subspan(r.offset + kRecordHeaderSize, r.bodyLength);
            e.data.assign(body.begin(), body.end());
        } else {
            e.data.assign(bytes.begin(), bytes.end());
        }
        entries.push_back(std::move(e));
    }
    QM_FUZZ_CHECK(package.FileDataBytes() <= size);

    TPackage again;
    QM_FUZZ_CHECK(ParsePackage(BuildPackage(entries), again).Ok());
    QM_FUZZ_CHECK(again.records.size() == package.records.size());
    for (std::size_t i = 0; i < again.records.size(); ++i) {
        QM_FUZZ_CHECK(again.records[i].name == package.records[i].name);
        QM_FUZZ_CHECK(std::ranges::equal(again.Data(again.records[i]), package.Data(package.records[i])));
    }
    return 0;
}
