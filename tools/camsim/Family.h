#pragma once
// What a camera family module plugs into: the simulator binds the UDP ports a module asks for,
// runs one poll loop over all of them and hands every received datagram to the module that owns
// the port. With its TCP servers on (SimulatorOptions::tcp) it also hands the module every request
// that arrives on the HTTP port of one of the module's cameras. A module only answers; it never
// sends on its own.

#include "camsim/Camera.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <vector>

namespace qm::camsim {

// One UDP port a module listens on. port 0 takes any free port; the bound port is reported back.
struct UdpPortRequest {
    std::string role; // "ctp-search"; names the port in logs and in the "ports" control answer
    std::uint16_t port = 0;
};

struct Datagram {
    std::string_view bytes;
    sockaddr_in from{};
    std::string_view role; // the role of the port it arrived on
};

// What a module may do while it handles one datagram. Valid during OnDatagram and in the actions
// it schedules with Later; everything runs on the simulator's poll thread.
class ModuleContext {
  public:
    virtual ~ModuleContext() = default;
    virtual CameraTable& cameras() = 0;
    // Sends on the socket the datagram came in on. source: the camera's own address; used as the
    // sender address when this host holds it (a lab camera namespace with one address per camera),
    // ignored otherwise.
    virtual bool Send(const sockaddr_in& to, std::string_view bytes, std::string_view source) = 0;
    // Runs action after delay, with a context for the same socket; dropped when the simulator stops
    // first. The poll loop does not wait for it meanwhile.
    virtual void Later(std::chrono::milliseconds delay, std::function<void(ModuleContext&)> action) = 0;
    // The camera with this MAC took new network settings: change is applied to it, then it restarts
    // (silent for its pause, then answering with the new values). When the simulator owns the
    // cameras' addresses, a changed address moves with it. False when there is no such camera.
    virtual bool TakeSettings(std::string_view mac, const std::function<void(Camera&)>& change) = 0;
};

// Sends and counts the answer in counter. It is counted before it leaves, so whoever received it
// finds it counted; a send that failed is taken back.
inline bool SendCounted(ModuleContext& context, std::atomic<long>& counter, const sockaddr_in& to,
                        std::string_view bytes, std::string_view source) {
    ++counter;
    if (context.Send(to, bytes, source)) return true;
    --counter;
    return false;
}

// What a family's cameras speak on their HTTP port (a TCP port). Both frame a request the same
// way: a head of CR LF terminated lines closed by an empty line, then as many body bytes as its
// Content-Length header says (none without one; CTP requests always carry one). A CTP body ends
// in an empty line; when the count leaves it out, the "\r\n" after the counted bytes belongs to
// the body.
enum class TcpProtocol { None, Http, Ctp };

// One complete request on a camera's TCP port.
struct TcpRequest {
    std::string_view head; // the request line and header lines, without the closing "\r\n\r\n"
    std::string_view body;
    std::string_view mac; // the camera whose port it arrived on
};

// How a camera answers one request.
struct TcpReply {
    std::string bytes;                  // empty: the request stays unanswered (the connection stays open)
    bool close = false;                 // the camera closes the connection once the reply is out
    std::chrono::milliseconds delay{0}; // the reply leaves this long after the request came in
    // 0 < splitAt < bytes.size(): the first splitAt bytes leave first, the rest pause later.
    std::size_t splitAt = 0;
    std::chrono::milliseconds pause{0};
};

// What a module keeps for one connection that left the usual framing (OnTcpStream); freed with the
// connection.
struct TcpStream {
    virtual ~TcpStream() = default;
};

// How a module takes the bytes buffered on a connection outside the usual framing.
struct StreamStep {
    bool claimed = false;     // false: the bytes are framed as usual
    std::size_t consumed = 0; // bytes of the buffer taken; 0: nothing yet (more bytes are awaited)
    TcpReply reply;           // the answer to what was taken
    bool drop = false;        // close the connection at once, without an answer
};

class FamilyModule {
  public:
    virtual ~FamilyModule() = default;
    virtual Family family() const = 0;
    virtual std::vector<UdpPortRequest> UdpPorts() const = 0;
    // Called on the poll thread only.
    virtual void OnDatagram(const Datagram& datagram, ModuleContext& context) = 0;
    virtual TcpProtocol tcpProtocol() const { return TcpProtocol::None; }
    // One request on the HTTP port of the camera request.mac, which answers at that moment (is
    // switched on and not restarting). Called on the poll thread only. A camera that restarts
    // because of the request restarts through context.TakeSettings; its reply still goes out.
    virtual TcpReply OnTcpRequest(const TcpRequest& request, ModuleContext& context) {
        (void)request;
        (void)context;
        return {};
    }
    // Offered the bytes buffered on a connection of camera mac before they are framed as requests,
    // and once more (with nothing buffered) when the peer has closed; stream is the module's own
    // state for the connection. For protocols that leave the usual framing (the CTP upgrade
    // transfer). Called on the poll thread only, while the camera answers.
    virtual StreamStep OnTcpStream(std::string_view buffered, bool peerClosed,
                                   std::unique_ptr<TcpStream>& stream, std::string_view mac,
                                   ModuleContext& context) {
        (void)buffered, (void)peerClosed, (void)stream, (void)mac, (void)context;
        return {};
    }
    // " key=value" pairs for the "stats" control answer, each key prefixed with the family name.
    virtual std::string Stats() const = 0;
};

} // namespace qm::camsim
