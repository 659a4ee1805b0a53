#include "wizard/OneKeySet.h"

#include "protocols/ToolsNet.h"

#include <cctype>
#include <cstdio>

namespace qm {

namespace {

constexpr std::string_view kFactoryAddress = "192.168.1.126";

int HexGroup(std::string_view g) {
    int v = 0;
    for (char c : g) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                   ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                   ? c - 'A' + 10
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
        int start = n - k - 2;  // 0-based start of the positions n-k-1 and n-k (1-based)
        if (start < 0) break;
        std::string_view g = mac.substr(static_cast<std::size_t>(start), 2);
        if (g.empty() || g == "00") continue;
        int v = HexGroup(g);
        if (v > 0) return v;
    }
    return millisecond;
}

TOneKeyPlan PlanOneKeySet(const TDevInfo& cam, const TComputerNetwork& pc,
                          const std::function<bool(const std::string&)>& addressTaken, int millisecond) {
    TOneKeyPlan plan;
    auto pcAddr = net::TextToAddr(pc.ip);
    if (!net::IsDottedIPv4(pc.ip) || !pcAddr) {
        plan.kind = TOneKeyPlan::NoNetwork;
        return plan;
    }
    auto camAddr = net::TextToAddr(cam.IP);
    const bool sameNet = camAddr && std::equal(camAddr->begin(), camAddr->begin() + 3, pcAddr->begin());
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
        // An address in the computer's /24 that nothing else uses: not the network or broadcast address,
        // not the gateway's, not the computer's own, not another camera's.
        int last = (camAddr ? (*camAddr)[3] : 0) + offset;
        if (last > 255) last %= 255;
        auto gw = net::TextToAddr(pc.gateway);
        bool placed = false;
        for (int tries = 0; tries < 256 && !placed; ++tries, last = last % 254 + 1) {
            if (last < 1 || last > 254 || last == (*pcAddr)[3] || (gw && (*gw)[3] == last)) continue;
            char ip[48];
            std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", (*pcAddr)[0], (*pcAddr)[1], (*pcAddr)[2], last);
            if (addressTaken && addressTaken(ip)) continue;
            next.IP = ip;
            placed = true;
        }
        if (!placed) {
            plan.kind = TOneKeyPlan::NoAddress;
            return plan;
        }
        // The camera joins the computer's network, so it takes that network's mask too.
        next.Netmask = net::IsDottedIPv4(pc.mask) ? pc.mask : "255.255.255.0";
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
