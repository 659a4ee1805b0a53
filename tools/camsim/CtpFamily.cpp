#include "camsim/CtpFamily.h"

#include <optional>
#include <utility>

namespace qm::camsim {

namespace {

// The camera field each answer line carries.
constexpr std::pair<std::string_view, std::string Camera::*> kLineFields[] = {
    {"sn", &Camera::serial},       {"name", &Camera::name},         {"ip", &Camera::ip},
    {"netmask", &Camera::netmask}, {"portctp", &Camera::httpPort},  {"mdns", &Camera::dns1},
    {"sdns", &Camera::dns2},       {"mac", &Camera::mac},           {"gw", &Camera::gateway},
    {"ddns", &Camera::ddnsServer}, {"ddnsuser", &Camera::ddnsUser}, {"ddnspswd", &Camera::ddnsPassword},
    {"version", &Camera::version},
};

// The value of one line; none for a line the camera does not send.
std::optional<std::string> LineValue(const Camera& camera, std::string_view key) {
    if (key == "portctp" && camera.httpPort.empty()) return std::nullopt;
    for (const auto& [name, field] : kLineFields)
        if (name == key) return camera.*field;
    return std::nullopt;
}

} // namespace

bool IsCtpSearch(std::string_view datagram) {
    return datagram == kCtpSearch;
}

std::string EncodeCtpReply(const Camera& camera) {
    const std::vector<std::string> order =
        camera.lineOrder.empty() ? LineKeys(Family::Ctp) : camera.lineOrder;
    std::string out = "REPLY * CTP/1.0\r\n";
    for (const std::string& key : order) {
        const auto value = LineValue(camera, key);
        if (!value) continue;
        out += '-';
        out += key;
        out += ' ';
        out += *value;
        out += "\r\n";
    }
    return out;
}

void CtpModule::OnDatagram(const Datagram& datagram, ModuleContext& context) {
    if (!IsCtpSearch(datagram.bytes)) {
        ++ignored_;
        return;
    }
    ++searches_;
    for (const Camera& camera : context.cameras().Answering(Family::Ctp)) {
        SendCounted(context, replies_, datagram.from, EncodeCtpReply(camera), camera.ip);
    }
}

std::string CtpModule::Stats() const {
    return " ctp.searches=" + std::to_string(searches_.load()) +
           " ctp.replies=" + std::to_string(replies_.load()) +
           " ctp.ignored=" + std::to_string(ignored_.load());
}

} // namespace qm::camsim
