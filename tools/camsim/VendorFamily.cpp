#include "camsim/VendorFamily.h"

#include "camsim/AddressMover.h"
#include "camsim/Wire.h"
#include "vendorlib/VendorWire.h"

namespace qm::camsim {

namespace {

namespace vw = vendorwire;

constexpr std::int32_t kVendorValue = 4;
constexpr std::size_t kAccountWidth = 32;

vw::Mac MacOf(const Camera& camera) {
    vw::Mac mac{};
    if (const auto bytes = MacBytes(camera.mac)) mac = *bytes;
    return mac;
}

// Values a camera cannot run with: a static address that is not one, or no HTTP port.
bool Usable(const vw::Values& v) {
    if (v.httpPort == 0) return false;
    return v.dhcp || (IsDottedIpv4(v.ip) && PrefixLength(v.netmask).value_or(0) > 0);
}

} // namespace

void VendorModule::OnDatagram(const Datagram& datagram, ModuleContext& context) {
    const auto header = vw::ReadHeader(datagram.bytes);
    if (header && header->kind == vw::kSearch && datagram.bytes.size() == vw::kHeaderSize) {
        ++searches_;
        for (const Camera& camera : context.cameras().Answering(Family::Vendor)) {
            const Extras& extras = extras_[camera.mac];
            vw::Values v;
            v.mac = MacOf(camera);
            v.httpPort = wire::PortNumber(camera.httpPort);
            v.dataPort = wire::PortNumber(camera.dataPort);
            v.auxPort = extras.auxPort;
            v.dhcp = camera.dhcp;
            v.value = kVendorValue;
            v.name = camera.name;
            v.ip = camera.ip;
            v.netmask = camera.netmask;
            v.gateway = camera.gateway;
            v.extra = extras.extra;
            v.dns = camera.dns1;
            SendCounted(context, replies_, datagram.from, vw::EncodeSearchAnswer(header->token, v),
                        camera.ip);
        }
        return;
    }
    const auto setting = header ? vw::DecodeSetting(datagram.bytes) : std::nullopt;
    if (!setting) {
        ++ignored_; // answers of other cameras, our own broadcasts coming back, anything else
        return;
    }
    // Every camera hears the broadcast; the one whose MAC it names answers.
    for (const Camera& camera : context.cameras().Answering(Family::Vendor)) {
        if (MacOf(camera) != setting->values.mac) continue;
        const vw::Values& v = setting->values;
        vw::Status status = vw::kTaken;
        if (setting->user != camera.user.substr(0, kAccountWidth) ||
            setting->password != camera.password.substr(0, kAccountWidth))
            status = vw::kAccountRefused;
        else if (!Usable(v))
            status = vw::kValuesRefused;
        ++(status == vw::kTaken ? settings_ : refused_);
        // The camera has taken the settings when its answer says so: whoever receives the answer finds
        // it restarting with them. The answer is sent from the old address while that is still there.
        const auto answer = [&] {
            SendCounted(context, replies_, datagram.from,
                        vw::EncodeSettingAnswer(header->token, v.mac, status), camera.ip);
        };
        if (status != vw::kTaken) return answer();
        extras_[camera.mac] = {v.extra, v.auxPort};
        context.TakeSettings(camera.mac, [&](Camera& c) {
            // Without a DHCP server in the simulation a camera set to DHCP keeps an address it has.
            if (!v.dhcp || IsDottedIpv4(v.ip)) {
                c.ip = v.ip;
                c.netmask = v.netmask;
                c.gateway = v.gateway;
            }
            c.dns1 = v.dns;
            c.httpPort = std::to_string(v.httpPort);
            c.dataPort = std::to_string(v.dataPort);
            c.name = v.name;
            c.dhcp = v.dhcp;
        });
        return answer();
    }
    ++ignored_;
}

std::string VendorModule::Stats() const {
    return " vendor.searches=" + std::to_string(searches_.load()) +
           " vendor.replies=" + std::to_string(replies_.load()) +
           " vendor.settings=" + std::to_string(settings_.load()) +
           " vendor.refused=" + std::to_string(refused_.load()) +
           " vendor.ignored=" + std::to_string(ignored_.load());
}

} // namespace qm::camsim
