#pragma once
// The cameras' TCP servers: every camera of a family that speaks a TCP protocol (HTTP, CTP) has a
// listening socket of its own, and each request that arrives on a connection is framed here and
// handed to the family's module. Runs on the simulator's poll thread: the simulator asks for the
// poll entries each round and hands back their events.
//
// Where a camera listens (TcpPorts):
//   PerCamera   on the simulator's listen address, on a free port of its own ("http/<MAC>" in the
//               "ports" answer); for cameras whose address is not one of this host's (loopback tests)
//   OwnAddress  on its own address and HTTP port (a CGI camera also on port 8600, where firmware
//               uploads of some versions go); for a lab camera namespace in which every camera has
//               its own address. The sockets are bound with IP_FREEBIND, so a camera listens
//               before its address exists and after the address moved back and forth.
//
// A camera that is switched off or restarting takes no connection (it is accepted and closed at
// once); connections it had are closed when it is switched off or restarts (once a reply still
// under way is out). A camera that changed address or port listens at the new one.

#include "camsim/Family.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <vector>

namespace qm::camsim {

enum class TcpPorts { Off, PerCamera, OwnAddress };

class CameraServers {
  public:
    using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    using LogLine = std::function<void(const std::string&)>;

    // modules: one per family served; context: handed to the modules (it must outlive this);
    // schedule runs an action later on the poll thread (dropped when the simulator stops).
    CameraServers(CameraTable& cameras, TcpPorts placement, std::string listenAddress,
                  std::vector<FamilyModule*> modules, ModuleContext& context, Schedule schedule, LogLine log,
                  bool verbose);
    ~CameraServers(); // CloseAll()
    CameraServers(const CameraServers&) = delete;
    CameraServers& operator=(const CameraServers&) = delete;

    // Opens and closes listening sockets to match the camera table and closes the connections of
    // cameras that went away, were switched off or restarted.
    void Sync();
    // "http/<MAC>" and the port of every camera's listening socket, in table order (own-address
    // placement: its HTTP port).
    std::vector<std::pair<std::string, std::uint16_t>> Ports() const;

    // This round's poll entries, appended to fds.
    void AddPollEntries(std::vector<pollfd>& fds) const;
    // The events of the entries AddPollEntries appended (count of them from first).
    void HandleEvents(const pollfd* first, std::size_t count);

    void CloseAll();

  private:
    struct Listener {
        int fd = -1;
        std::string mac;
        std::string role;         // "http"; "upgrade" for the CGI cameras' port 8600
        std::string address;      // bound address
        std::uint16_t wanted = 0; // the port asked for (0: any)
        std::uint16_t port = 0;   // the bound port
    };
    struct Connection {
        int fd = -1;
        std::string mac;
        FamilyModule* module = nullptr;
        SteadyTime boot{}; // the camera's restartUntil when the connection was taken
        std::string in;
        std::string out;
        bool busy = false; // a reply, or its second part, is still to come
        bool closeAfterReply = false;
        bool continued = false;            // "100 Continue" went out for the request being read
        bool peerClosed = false;           // the peer sent its last byte
        bool draining = false;             // write side shut; reading until the peer closes
        std::uint32_t readRate = 0;        // bytes a second read from the peer; 0: no limit
        bool readPaused = false;           // this tick's share of readRate was read
        std::unique_ptr<TcpStream> stream; // the module's state outside the usual framing
    };

    FamilyModule* ModuleFor(Family family) const;
    bool OpenListener(Listener& listener);
    void Accept(Listener& listener);
    // False when the connection was closed.
    bool Read(std::uint64_t id);
    // Answers the complete requests buffered on the connection, one at a time.
    void Process(std::uint64_t id);
    void Deliver(std::uint64_t id, TcpReply reply);
    void Write(Connection& connection, std::string_view bytes);
    // Sends what is queued; closes (or starts draining) a connection that is finished. False when
    // the connection was closed.
    bool Flush(std::uint64_t id);
    // Rejects a request that cannot be framed and closes the connection after the answer.
    void Reject(std::uint64_t id, int httpStatus);
    // Whether the camera of the connection still answers as it did when the connection was taken.
    bool CameraStillUp(const Connection& connection) const;
    void Close(std::uint64_t id);
    Connection* Find(std::uint64_t id);

    CameraTable& cameras_;
    TcpPorts placement_;
    std::string listenAddress_;
    std::vector<FamilyModule*> modules_;
    ModuleContext& context_;
    Schedule schedule_;
    LogLine log_;
    bool verbose_;

    std::vector<Listener> listeners_;
    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t nextId_ = 1;
    std::set<std::string> reported_; // listeners whose failure was logged once
};

} // namespace qm::camsim
