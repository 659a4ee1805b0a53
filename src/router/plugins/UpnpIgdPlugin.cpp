// The UPnP IGD router plug-in: reads and writes the port mappings of any router that offers UPnP
// Internet Gateway Device port mapping, through miniupnpc.
//
// The router is the one at the address the program passes; the plug-in never talks to another
// device. It is found by an SSDP search sent out of the local interface that faces it (the answer
// of the device at that address is used), or, when it does not answer, at the usual places of a
// router's description.
//
// UPnP port mapping has no login: the user name and password the program passes are not used.

#include "router/PluginAbi.h"
#include "router/plugins/UpnpIgdExchange.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::upnp {

namespace {

// How long the SSDP search waits for answers. The program waits for the plug-in on its
// user-interface thread, so this stays short; a router that misses it is still reached at its
// usual description URLs.
constexpr int kSearchMs = 1000;
// Longer than a failed address resolution (about 3 s on Linux), so that failure shows.
constexpr int kProbeMs = 3500;
constexpr const char* kIgdDeviceType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// Local address of the interface the system would use toward routerIp; empty when there is none.
// Connecting a UDP socket only picks the route, it sends nothing.
std::string LocalAddressToward(const std::string& routerIp) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(1900);
    if (inet_pton(AF_INET, routerIp.c_str(), &peer.sin_addr) != 1) return {};
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    std::string local;
    sockaddr_in self{};
    socklen_t length = sizeof self;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &self.sin_addr, text, sizeof text)) local = text;
    }
    close(fd);
    return local;
}

// False only when the system reports the router's address unreachable (no answer to ARP, no
// route). Every usual description URL would then wait out the same failure in turn.
bool RouterMayAnswer(const std::string& routerIp) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(5000);
    if (inet_pton(AF_INET, routerIp.c_str(), &peer.sin_addr) != 1) return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            error = 0;
            if (poll(&wait, 1, kProbeMs) == 1) {
                socklen_t length = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
    }
    close(fd);
    return error != EHOSTUNREACH && error != ENETUNREACH;
}

std::vector<std::string> SearchDescriptionUrls(const std::string& localAddress) {
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevice(kIgdDeviceType, kSearchMs, localAddress.c_str(), nullptr,
                                          UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    std::vector<std::string> urls;
    for (const UPNPDev* device = devices; device != nullptr; device = device->pNext)
        if (device->descURL) urls.emplace_back(device->descURL);
    freeUPNPDevlist(devices);
    return urls;
}

class TMiniupnpcIgd final : public TIgdPort {
  public:
    TMiniupnpcIgd(const UPNPUrls& urls, const IGDdatas& data) : urls_(urls), data_(data) {}
    ~TMiniupnpcIgd() override { FreeUPNPUrls(&urls_); }
    TMiniupnpcIgd(const TMiniupnpcIgd&) = delete;
    TMiniupnpcIgd& operator=(const TMiniupnpcIgd&) = delete;

    int GetEntry(int index, TPortMapping& out) override {
        // Sizes at least those miniupnpc documents for each field, with room to spare.
        char indexText[16], extPort[16] = {}, client[64] = {}, intPort[16] = {}, protocol[16] = {},
                            description[128] = {}, enabled[16] = {}, remoteHost[128] = {}, lease[32] = {};
        std::snprintf(indexText, sizeof indexText, "%d", index);
        const int code =
            UPNP_GetGenericPortMappingEntry(Control(), Service(), indexText, extPort, client, intPort,
                                            protocol, description, enabled, remoteHost, lease);
        if (code != UPNPCOMMAND_SUCCESS) return code;
        return Fill(out, extPort, protocol, client, intPort, description, enabled, lease);
    }

    int GetSpecific(std::uint16_t extPort, const std::string& protocol, TPortMapping& out) override {
        char client[64] = {}, intPort[16] = {}, description[128] = {}, enabled[16] = {}, lease[32] = {};
        const std::string port = std::to_string(extPort);
        const int code =
            UPNP_GetSpecificPortMappingEntry(Control(), Service(), port.c_str(), protocol.c_str(), nullptr,
                                             client, intPort, description, enabled, lease);
        if (code != UPNPCOMMAND_SUCCESS) return code;
        return Fill(out, port.c_str(), protocol.c_str(), client, intPort, description, enabled, lease);
    }

    int Add(const TPortMapping& mapping) override {
        const std::string ext = std::to_string(mapping.extPort), in = std::to_string(mapping.intPort);
        const std::string description = SafeDescription(mapping.description);
        return UPNP_AddPortMapping(Control(), Service(), ext.c_str(), in.c_str(), mapping.client.c_str(),
                                   description.c_str(), mapping.protocol.c_str(), nullptr,
                                   mapping.lease.empty() ? "0" : mapping.lease.c_str());
    }

    int Delete(std::uint16_t extPort, const std::string& protocol) override {
        const std::string ext = std::to_string(extPort);
        return UPNP_DeletePortMapping(Control(), Service(), ext.c_str(), protocol.c_str(), nullptr);
    }

  private:
    const char* Control() const { return urls_.controlURL; }
    const char* Service() const { return data_.first.servicetype; }

    // A router's answer that does not make a mapping counts as no valid answer.
    static int Fill(TPortMapping& out, const char* extPort, const char* protocol, const char* client,
                    const char* intPort, const char* description, const char* enabled, const char* lease) {
        const int ext = std::atoi(extPort), in = std::atoi(intPort);
        if (ext <= 0 || ext > 65535 || in <= 0 || in > 65535) return UPNPCOMMAND_INVALID_RESPONSE;
        out.extPort = static_cast<std::uint16_t>(ext);
        out.intPort = static_cast<std::uint16_t>(in);
        out.protocol = protocol;
        for (char& c : out.protocol)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        out.client = client;
        out.description = description;
        out.enabled = std::strcmp(enabled, "0") != 0;
        out.lease = lease[0] ? lease : "0";
        return UPNPCOMMAND_SUCCESS;
    }

    UPNPUrls urls_;
    IGDdatas data_;
};

std::unique_ptr<TIgdPort> OpenIgd(const std::string& routerIp) {
    // Without a route toward the router nothing is sent at all.
    const std::string local = LocalAddressToward(routerIp);
    if (!IsRouterAddress(routerIp) || local.empty()) return nullptr;
    const auto found = SearchDescriptionUrls(local);
    const bool answered = std::any_of(found.begin(), found.end(),
                                      [&](const std::string& url) { return UrlHost(url) == routerIp; });
    if (!answered && !RouterMayAnswer(routerIp)) return nullptr;
    for (const auto& url : CandidateDescriptionUrls(routerIp, found)) {
        UPNPUrls urls{};
        IGDdatas data{};
        char lanAddress[64] = {};
        const bool described =
            UPNP_GetIGDFromUrl(url.c_str(), &urls, &data, lanAddress, sizeof lanAddress) == 1;
        // The description names the control URL; it must lead to the same router.
        if (described && urls.controlURL && urls.controlURL[0] && data.first.servicetype[0] &&
            UrlHost(urls.controlURL) == routerIp)
            return std::make_unique<TMiniupnpcIgd>(urls, data);
        FreeUPNPUrls(&urls);
    }
    return nullptr;
}

} // namespace

} // namespace qm::upnp

extern "C" QM_PLUGIN_API unsigned char GetPortForward(const char* routerIp, const char* /*user*/,
                                                      const char* /*password*/, char** buffer) {
    try {
        return qm::upnp::RunGetPortForward(routerIp, buffer, qm::upnp::OpenIgd);
    } catch (...) { // nothing may cross into the program
        return qmPluginOtherFailure;
    }
}

extern "C" QM_PLUGIN_API unsigned char SetPortForward(const char* routerIp, const char* /*user*/,
                                                      const char* /*password*/, char** buffer) {
    try {
        return qm::upnp::RunSetPortForward(routerIp, buffer, qm::upnp::OpenIgd);
    } catch (...) {
        return qmPluginOtherFailure;
    }
}

extern "C" QM_PLUGIN_API const char* GetPluginVersion(void) {
    return "1.0.0.1";
}
