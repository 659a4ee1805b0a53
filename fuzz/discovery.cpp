// The discovery manager fed a sequence of datagrams as its listeners receive them: classification,
// every family's answer decoder (MO_I, CTP, the binary family with its follow-up exchange, the CGI
// family's search and setting answers) and the vendor library's camera reports, each merged into the
// one device list, which ages between datagrams. The manager is never started: its sockets stay closed,
// so the binary family's follow-up requests go nowhere.
//
// Chunks starting with "VL" are vendor library reports: the fields name, ip, netmask, gateway, extra
// and dns separated by 0 bytes after 6 MAC bytes and 4 bytes of ports and flags.

#include "FuzzInput.h"
#include "discovery/CgiWire.h"
#include "discovery/DiscoveryManager.h"
#include "discovery/VendorLib.h"
#include "protocols/ToolsNet.h"
#include "shell/CodePage.h"

#include <array>
#include <optional>

using namespace qm;

namespace {

void CheckRecord(const TDevInfo& r) {
    QM_FUZZ_CHECK(net::IsDottedIPv4(r.IP));
    for (const std::string* a : {&r.Netmask, &r.Gateway, &r.Dns1, &r.Dns2})
        QM_FUZZ_CHECK(a->empty() || net::IsDottedIPv4(*a));
    for (const std::string* t : {&r.Mac, &r.Serial, &r.Name, &r.Version, &r.DdnsServer, &r.DdnsUser,
                                 &r.DdnsPassword, &r.DdnsHost, &r.LoginUser, &r.LoginPassword})
        QM_FUZZ_CHECK(cp::IsValidUtf8(*t));
}

std::optional<TDevInfo> VendorReport(fuzz::Bytes chunk) {
    if (chunk.size() < 12) return std::nullopt;
    const std::uint8_t* mac = chunk.data() + 2;
    const std::uint8_t* n = chunk.data() + 8;
    std::array<std::string, 6> fields;
    std::size_t field = 0;
    for (std::uint8_t b : chunk.subspan(12)) {
        if (b == 0) {
            if (++field == fields.size()) break;
        } else {
            fields[field] += static_cast<char>(b);
        }
    }
    TDevInfo r;
    if (!TFind_VendorLib::RecordFromReport(fields[0].c_str(), fields[1].c_str(), mac, n[0] << 8 | n[1], n[1],
                                           fields[2].c_str(), fields[3].c_str(), fields[4].c_str(),
                                           fields[5].c_str(), n[2], n[3], n[3] & 1, r))
        return std::nullopt;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static THandOver ui([] {});
    TDiscoveryConfig config = TDiscoveryConfig::Loopback(40000);
    config.vendorLibrary = "-";
    config.links = [] { return TLinks{}; };
    TDiscoveryManager manager(ui, config);

    unsigned ifindex = 0;
    for (fuzz::Bytes chunk : fuzz::Chunks({data, size})) {
        std::optional<TDevInfo> record;
        const std::string_view text = fuzz::AsText(chunk);
        if (text.starts_with("VL")) {
            record = VendorReport(chunk);
        } else if (text.starts_with("DH")) {
            record = cgi::DecodeSearchAnswer(chunk);
            (void)cgi::DecodeSettingAnswer(chunk);
        } else {
            record = manager.DecodeReply(chunk, ifindex);
        }
        if (record) {
            CheckRecord(*record);
            record->AdapterIndex = ifindex;
            manager.MergeDevice(*record);
            QM_FUZZ_CHECK(record->Family == dfNone || manager.FindByMac(record->Mac) != nullptr);
        }
        ifindex = (ifindex + chunk.size()) % 3;
        if (chunk.size() % 5 == 0) manager.AgeDevices();
    }
    // The list and its MAC index agree.
    for (std::size_t i = 0; i < manager.Count(); ++i) {
        const TDevInfo& r = manager.At(i);
        QM_FUZZ_CHECK(manager.FindByMac(r.Mac) == &r);
        QM_FUZZ_CHECK(manager.IndexOfRecord(&r) == static_cast<int>(i));
    }
    return 0;
}
