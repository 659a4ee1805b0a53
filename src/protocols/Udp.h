#pragma once
// A thin owner of one IPv4 UDP socket. No threads, no policy: callers decide what to send and when.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct msghdr;

namespace qm::net {

class TUdpSocket {
  public:
    TUdpSocket() = default;
    ~TUdpSocket() { Close(); }
    TUdpSocket(TUdpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    TUdpSocket& operator=(TUdpSocket&& o) noexcept;
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // Opens a socket bound to addr:port (port 0: any), with broadcast allowed. False when it cannot bind.
    bool Open(const std::string& addr, std::uint16_t port);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    std::uint16_t LocalPort() const;

    // Sends one datagram; false on any error (nothing is retried).
    bool SendTo(const std::string& addr, std::uint16_t port, std::span<const std::uint8_t> data) const;
    bool SendTo(const std::string& addr, std::uint16_t port, std::string_view text) const;

    // Sends one datagram out of the interface with index `ifindex`, with `source` (that interface's
    // address) as sender, whatever the routing table says: a limited broadcast then leaves through
    // that interface also where the default route goes out of another one, or where there is none
    // (Linux routes 255.255.255.255 by the table like any address). No privilege is needed. False on
    // any error, such as an interface that went away.
    bool SendVia(unsigned ifindex, const std::string& source, const std::string& addr, std::uint16_t port,
                 std::span<const std::uint8_t> data) const;

    // From now on every datagram received carries the index of the interface it arrived on, for
    // ArrivalInterface.
    bool ReportArrivalInterface() const;
    // Reads one datagram that is waiting into buf: its length, with *ifindex the interface it arrived
    // on (0 when not known). -1 when nothing is waiting (or on an error); never blocks.
    long ReceiveFrom(std::span<std::uint8_t> buf, unsigned* ifindex) const;

  private:
    int fd_ = -1;
};

// Room for the control data of one received datagram that ArrivalInterface reads.
inline constexpr std::size_t kArrivalControlSize = 64;
// The interface a datagram received with recvmsg/recvmmsg arrived on (its control data must hold
// kArrivalControlSize bytes); 0 when the message does not tell.
unsigned ArrivalInterface(const msghdr& message);

// Whether a UDP socket could be bound to addr:port right now (a probe that is released at once).
bool UdpPortFree(const std::string& addr, std::uint16_t port);

} // namespace qm::net
