#pragma once
// A thin owner of one IPv4 UDP socket. No threads, no policy: callers decide what to send and when.

#include <cstdint>
#include <span>
#include <string>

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

private:
    int fd_ = -1;
};

// Whether a UDP socket could be bound to addr:port right now (a probe that is released at once).
bool UdpPortFree(const std::string& addr, std::uint16_t port);

} // namespace qm::net
