#include "camsim/CtpFamily.h"

namespace qm::camsim {

namespace {

// The value a line key carries; false for a key the camera does not send.
bool LineValue(const Camera& camera, std::string_view key, std::string& value) {
    if (key == "sn") value = camera.serial;
    else if (key == "name") value = camera.name;
    else if (key == "ip") value = camera.ip;
    else if (key == "netmask") value = camera.netmask;
    else if (key == "portctp") {
        if (camera.httpPort.empty()) return false;
        value = camera.httpPort;
    } else if (key == "mdns") value = camera.dns1;
    else if (key == "sdns") value = camera.dns2;
    else if (key == "mac") value = camera.mac;
    else if (key == "gw") value = camera.gateway;
    else if (key == "ddns") value = camera.ddnsServer;
    else if (key == "ddnsuser") value = camera.ddnsUser;
    else if (key == "ddnspswd") value = camera.ddnsPassword;
    else if (key == "version") value = camera.version;
    else return false;
    return true;
}

} // namespace

bool IsCtpSearch(std::string_view datagram) { return datagram == kCtpSearch; }

std::string EncodeCtpReply(const Camera& camera) {
    const std::vector<std::string> order = camera.lineOrder.empty() ? LineKeys(Family::Ctp) : camera.lineOrder;
    std::string out = "REPLY * CTP/1.0\r\n";
    std::string value;
    for (const std::string& key : order) {
        if (!LineValue(camera, key, value)) continue;
        out += '-';
        out += key;
        out += ' ';
        out += value;
        out += "\r\n";
    }
    return out;
}

void CtpModule::OnDatagram(const Datagram& datagram, const CameraTable& cameras, ReplySink& reply) {
    if (!IsCtpSearch(datagram.bytes)) {
        ++ignored_;
        return;
    }
    ++searches_;
    for (const Camera& camera : cameras.Answering(Family::Ctp)) {
        if (reply.SendTo(datagram.from, EncodeCtpReply(camera), camera.ip)) ++replies_;
    }
}

std::string CtpModule::Stats() const {
    return " ctp.searches=" + std::to_string(searches_.load()) + " ctp.replies=" + std::to_string(replies_.load()) +
           " ctp.ignored=" + std::to_string(ignored_.load());
}

} // namespace qm::camsim
