#include "wizard/OneKeySet.h"

#include "protocols/ToolsNet.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace qm {

namespace {

constexpr std::string_view kFactoryAddress = "192.168.1.126";

int HexGroup(std::string_view g) {
    int v = 0;
    for (char c : g) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

int MacOffset(std::string_view mac, int millisecond) {
    // Groups of two characters from the end, stepping over one separator each time.
    const int n = static_cast<int>(mac.size());
    for (int k = 0; k < n; k += 3) {
        int start = n - k - 2; // 0-based start of the positions n-k-1 and n-k (1-based)
        if (start < 0) break;
        std::string_view g = mac.substr(static_cast<std::size_t>(start), 2);
        if (g.empty() || g == "00") continue;
        int v = HexGroup(g);
        if (v > 0) return v;
    }
    return millisecond;
}

namespace {

std::uint32_t ToNumber(const net::Addr4& a) {
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

std::string ToText(std::uint32_t v) {
    char ip[48];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return ip;
}

// The adapter's mask as a number when it is a contiguous mask with room for two hosts at least;
// else the /24 the program has always assumed.
std::uint32_t NetworkMask(const std::string& text) {
    constexpr std::uint32_t kDefault = 0xFFFFFF00u;
    const auto a = net::IsDottedIPv4(text) ? net::TextToAddr(text) : std::nullopt;
    if (!a) return kDefault;
    const std::uint32_t m = ToNumber(*a);
    const std::uint32_t hosts = ~m;
    if ((hosts & (hosts + 1)) != 0 || hosts < 3) return kDefault; // not contiguous, or /31, /32
    return m;
}

} // namespace

std::string WithHostNumberIn(const std::string& cameraIp, const TComputerNetwork& pc) {
    const auto cam = net::IsDottedIPv4(cameraIp) ? net::TextToAddr(cameraIp) : std::nullopt;
    const auto computer = net::IsDottedIPv4(pc.ip) ? net::TextToAddr(pc.ip) : std::nullopt;
    if (!cam || !computer) return {};
    const std::uint32_t mask = NetworkMask(pc.mask);
    const std::uint32_t host = ToNumber(*cam) & ~mask;
    if (host == 0 || host == ~mask) return {}; // the network's own address or its broadcast
    return ToText((ToNumber(*computer) & mask) | host);
}

TOneKeyPlan PlanOneKeySet(const TDevInfo& cam, const TComputerNetwork& pc,
                          const std::function<bool(const std::string&)>& addressTaken, int millisecond) {
    TOneKeyPlan plan;
    auto pcAddr = net::TextToAddr(pc.ip);
    if (!net::IsDottedIPv4(pc.ip) || !pcAddr) {
        plan.kind = TOneKeyPlan::NoNetwork;
        return plan;
    }
    // The computer's network is its adapter's: address and mask.
    const std::uint32_t mask = NetworkMask(pc.mask);
    const std::uint32_t pcNumber = ToNumber(*pcAddr);
    const std::uint32_t network = pcNumber & mask;
    auto camAddr = net::IsDottedIPv4(cam.IP) ? net::TextToAddr(cam.IP) : std::nullopt;
    const bool sameNet = camAddr && (ToNumber(*camAddr) & mask) == network;
    const bool factory = cam.IP == kFactoryAddress;

    if (!factory && cam.HttpPort != 81 && sameNet) {
        if (cam.IpMode == 1) {
            plan.kind = TOneKeyPlan::Apply;
            plan.next = cam;
            plan.next.IpMode = 2;
        }
        return plan;
    }

    const int offset = MacOffset(cam.Mac, millisecond);
    TDevInfo next = cam;
    if (factory || !sameNet) {
        // An address in the computer's network that nothing else uses: not the network or broadcast
        // address, not the gateway's, not the computer's own, not another camera's. Host numbers run
        // 1..lastHost; the camera's own host number plus the MAC's offset is tried first.
        const std::uint32_t lastHost = ~mask - 1;
        const std::uint32_t hostOf = ~mask;
        std::uint32_t host = (camAddr ? ToNumber(*camAddr) & hostOf : 0) + static_cast<std::uint32_t>(offset);
        if (host > lastHost + 1) host %= lastHost + 1;
        const auto gw = net::IsDottedIPv4(pc.gateway) ? net::TextToAddr(pc.gateway) : std::nullopt;
        const std::uint32_t gwNumber = gw ? ToNumber(*gw) : 0;
        // A large network has room enough: the search is bounded all the same.
        const std::uint32_t tries = std::min<std::uint32_t>(lastHost + 2, 4096);
        bool placed = false;
        for (std::uint32_t t = 0; t < tries && !placed; ++t, host = host % lastHost + 1) {
            if (host < 1 || host > lastHost) continue;
            const std::uint32_t candidate = network | host;
            if (candidate == pcNumber || (gw && candidate == gwNumber)) continue;
            const std::string ip = ToText(candidate);
            if (addressTaken && addressTaken(ip)) continue;
            next.IP = ip;
            placed = true;
        }
        if (!placed) {
            plan.kind = TOneKeyPlan::NoAddress;
            return plan;
        }
        // The camera joins the computer's network, so it takes that network's mask too.
        next.Netmask = ToText(mask);
    }
    if (cam.HttpPort == 81) next.HttpPort = static_cast<std::uint16_t>(1081 + offset);
    next.IpMode = 2;
    next.DataPort = static_cast<std::uint16_t>(cam.DataPort + 2000 + offset);
    next.Gateway = pc.gateway;
    next.Dns1 = "8.8.8.8";
    next.Dns2 = "208.67.222.222";
    plan.kind = TOneKeyPlan::Apply;
    plan.next = next;
    return plan;
}

} // namespace qm
