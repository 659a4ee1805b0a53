#include "discovery/VendorLib.h"

#include "discovery/BinaryWire.h"
#include "discovery/WireBytes.h"
#include "protocols/Tools.h"
#include "protocols/ToolsNet.h"

#include <cstring>
#include <dlfcn.h>

namespace qm {

namespace {

constexpr int kSearchMs = 3000;
// A text the library hands over is read up to its NUL, but never further than this.
constexpr std::size_t kMaxText = 256;

std::string Text(const char* p) {
    if (!p) return {};
    return wire::ValidUtf8(std::string_view(p, ::strnlen(p, kMaxText)));
}

template <typename Fn> Fn Entry(void* handle, const char* name) {
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

} // namespace

TFind_VendorLib::TFind_VendorLib(THandOver& ui, const std::string& libraryPath) : ui_(ui) {
    handle_ = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    search_ = Entry<DVSNET_SearchServers_t>(handle_, "DVSNET_SearchServers");
    configure_ = Entry<DVSNET_ConfigServer_t>(handle_, "DVSNET_ConfigServer");
    stop_ = Entry<DVSNET_StopSearch_t>(handle_, "DVSNET_StopSearch");
    if (!search_ || !configure_) {
        // Not the library this adapter speaks to; nothing of it has run yet, so it can go at once.
        ::dlclose(handle_);
        handle_ = nullptr;
        search_ = nullptr;
        configure_ = nullptr;
        stop_ = nullptr;
    }
}

TFind_VendorLib::~TFind_VendorLib() {
    if (!handle_) return;
    // A report waiting for the UI thread, which is this one, would keep the library's thread from
    // ending: it is dropped first, and every later report returns at once.
    cancel_ = true;
    ui_.CancelWaiters();
    if (stop_) {
        stop_();
        ::dlclose(handle_);
    }
    // Without a stop entry point no search was ever started (see Search); the library stays loaded
    // anyway, as nothing says its own threads have ended.
}

std::string TFind_VendorLib::DefaultPath() {
    return tools::ProgramDirOf("lanfind") + "lanfind/libDVSNETClient.so";
}

bool TFind_VendorLib::Search() {
    if (!search_ || !stop_) return false;
    return search_(kSearchMs, 1, &TFind_VendorLib::Report, this, 0) == 0;
}

bool TFind_VendorLib::Configure(const TDevInfo& next) {
    if (!configure_) return false;
    const auto mac = HexToBytes(next.Mac, 6);
    if (!mac) return false;
    return configure_(mac->data(), next.LoginUser.c_str(), next.LoginPassword.c_str(), next.Name.c_str(),
                      next.IP.c_str(), next.HttpPort, next.DataPort, next.Netmask.c_str(),
                      next.Gateway.c_str(), next.Extra.c_str(), next.Dns1.c_str(), next.AuxPort,
                      next.IpMode == 1 ? 1 : 0) == 0;
}

bool TFind_VendorLib::RecordFromReport(const char* name, const char* ip, const unsigned char* mac,
                                       int httpPort, int dataPort, const char* netmask, const char* gateway,
                                       const char* extra, const char* dns, int auxPort, int value, int dhcp,
                                       TDevInfo& out) {
    if (!mac) return false;
    // Addresses from the library are checked as every address from the network: a record whose own
    // address is not a dotted IPv4 text names no camera that can be reached; other addresses that are
    // not are left empty.
    const std::string address = Text(ip);
    if (!net::IsDottedIPv4(address)) return false;
    auto addressOrEmpty = [](const char* text) {
        std::string t = Text(text);
        return net::IsDottedIPv4(t) ? t : std::string();
    };
    TDevInfo r;
    r.Flags = 0;
    r.Family = dfVendorLib;
    r.Mac = wire::HexText({mac, 6}, false);
    r.Name = Text(name);
    r.IP = address;
    r.Netmask = addressOrEmpty(netmask);
    r.Gateway = addressOrEmpty(gateway);
    r.Extra = Text(extra);
    r.Dns1 = addressOrEmpty(dns);
    // 16-bit values in 32-bit slots: only the low half is the port.
    r.HttpPort = static_cast<std::uint16_t>(httpPort);
    r.DataPort = static_cast<std::uint16_t>(dataPort);
    r.AuxPort = static_cast<std::uint16_t>(auxPort);
    r.VendorValue = value;
    r.IpMode = dhcp == 1 ? 1 : 2;
    out = std::move(r);
    return true;
}

void TFind_VendorLib::Report(int, const char* name, int, const char* ip, const unsigned char* mac,
                             int httpPort, int dataPort, const char* netmask, const char* gateway,
                             const char* extra, const char* dns, int auxPort, int value, int dhcp,
                             void* context) {
    auto* self = static_cast<TFind_VendorLib*>(context);
    if (!self || self->cancel_) return;
    // Nothing may unwind into the library's C code.
    try {
        TDevInfo record;
        if (!RecordFromReport(name, ip, mac, httpPort, dataPort, netmask, gateway, extra, dns, auxPort, value,
                              dhcp, record))
            return;
        if (!self->target_) return;
        // The work owns its record: it stays valid even if this thread stops waiting for it.
        self->ui_.RunSync([self, record = std::move(record)] { self->target_(record); }, &self->cancel_);
    } catch (...) {
    }
}

} // namespace qm
