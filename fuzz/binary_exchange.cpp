// The binary family's exchange as one camera (or several) plays it: announcements, device blocks and
// DDNS blocks in any order. Every answer must be the request the protocol prescribes (the block the
// camera sent, echoed under the next kind), a DDNS block may only update a camera it names and that
// accepts one, and a decoded record written back as a setting must decode to the same record.

#include "FuzzInput.h"
#include "discovery/BinaryWire.h"

#include <algorithm>
#include <map>

using namespace qm;

namespace {

void CheckAnswer(fuzz::Bytes datagram, const std::vector<std::uint8_t>& answer, std::uint16_t kind) {
    QM_FUZZ_CHECK(answer.size() == binary::kRequestSize);
    const auto header = binary::DecodeHeader(answer);
    QM_FUZZ_CHECK(header && header->kind == kind && header->length == binary::kBlockSize);
    const std::size_t blockAt = kind == binary::kBlockRequest ? 12 : binary::kHeaderSize;
    QM_FUZZ_CHECK(datagram.size() >= blockAt + binary::kBlockSize);
    QM_FUZZ_CHECK(std::equal(answer.begin() + binary::kHeaderSize, answer.end(), datagram.begin() + blockAt));
}

// The record's own block, as a setting carries it, sent back as a device block.
void CheckWrittenBack(const TDevInfo& r) {
    const auto setting = binary::BuildSetting(r, r);
    if (!setting) return; // a record whose MAC is not 12 hex digits cannot be written
    QM_FUZZ_CHECK(setting->size() == binary::kSettingSize);
    std::vector<std::uint8_t> block = {0x10, 0x10, 0x12, 0x8F, 0, 0, binary::kBlockSize, 0};
    block.insert(block.end(), setting->begin() + binary::kHeaderSize + binary::kBlockSize, setting->end());
    const auto again = binary::DecodeDeviceBlock(block);
    QM_FUZZ_CHECK(again.has_value());
    QM_FUZZ_CHECK(again->IP == r.IP && again->Netmask == r.Netmask && again->Gateway == r.Gateway);
    QM_FUZZ_CHECK(again->Mac == r.Mac && again->HttpPort == r.HttpPort && again->DataPort == r.DataPort);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::map<std::string, TDevInfo> stored;
    for (fuzz::Bytes datagram : fuzz::Chunks({data, size})) {
        const binary::TBinaryReply reply = binary::DecodeBinary(datagram);
        const auto header = binary::DecodeHeader(datagram);
        if (!reply.answer.empty()) {
            QM_FUZZ_CHECK(header.has_value());
            CheckAnswer(datagram, reply.answer,
                        header->kind == binary::kAnnouncement ? binary::kBlockRequest : binary::kDdnsRequest);
        }
        if (reply.device) {
            QM_FUZZ_CHECK(header && header->kind == binary::kDeviceBlock && !reply.answer.empty());
            QM_FUZZ_CHECK(reply.device->Family == dfBinary);
            CheckWrittenBack(*reply.device);
            stored[reply.device->Mac] = *reply.device;
        }
        if (reply.ddns) {
            QM_FUZZ_CHECK(!reply.device && reply.answer.empty());
            auto it = stored.find(reply.ddns->Mac);
            if (it != stored.end() && binary::AcceptsDdns(it->second)) {
                const TDevInfo updated = binary::WithDdns(it->second, *reply.ddns);
                QM_FUZZ_CHECK(updated.Mac == it->second.Mac && updated.IP == it->second.IP);
                QM_FUZZ_CHECK(updated.DdnsUser == reply.ddns->DdnsUser);
                it->second = updated;
            }
        }
    }
    return 0;
}
