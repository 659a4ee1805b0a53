#pragma once
// What a camera family module plugs into: the simulator binds the UDP ports a module asks for,
// runs one poll loop over all of them and hands every received datagram to the module that owns
// the port. A module only answers; it never sends on its own.

#include "camsim/Camera.h"

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <vector>

namespace qm::camsim {

// One UDP port a module listens on. port 0 takes any free port; the bound port is reported back.
struct UdpPortRequest {
    std::string role; // "search"; names the port in logs and in the "ports" control answer
    std::uint16_t port = 0;
};

struct Datagram {
    std::string_view bytes;
    sockaddr_in from{};
    std::string_view role; // the role of the port it arrived on
};

// Sends answers on the socket the datagram came in on.
class ReplySink {
  public:
    virtual ~ReplySink() = default;
    // source: the camera's own address; used as the sender address when this host holds it (a lab
    // camera namespace with one address per camera), ignored otherwise.
    virtual bool SendTo(const sockaddr_in& to, std::string_view bytes, std::string_view source) = 0;
};

class FamilyModule {
  public:
    virtual ~FamilyModule() = default;
    virtual Family family() const = 0;
    virtual std::vector<UdpPortRequest> UdpPorts() const = 0;
    // Called on the poll thread only.
    virtual void OnDatagram(const Datagram& datagram, const CameraTable& cameras, ReplySink& reply) = 0;
    // " key=value" pairs for the "stats" control answer, each key prefixed with the family name.
    virtual std::string Stats() const = 0;
};

} // namespace qm::camsim
