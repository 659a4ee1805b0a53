#include "protocols/Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qm::net {

namespace {
bool MakeAddr(const std::string& addr, std::uint16_t port, sockaddr_in& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    return inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) == 1;
}
} // namespace

TUdpSocket& TUdpSocket::operator=(TUdpSocket&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

bool TUdpSocket::Open(const std::string& addr, std::uint16_t port) {
    Close();
    sockaddr_in sa;
    if (!MakeAddr(addr, port, sa)) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void TUdpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::uint16_t TUdpSocket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool TUdpSocket::SendTo(const std::string& addr, std::uint16_t port, std::span<const std::uint8_t> data) const {
    sockaddr_in sa;
    if (fd_ < 0 || !MakeAddr(addr, port, sa)) return false;
    ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n == static_cast<ssize_t>(data.size());
}

bool TUdpSocket::SendTo(const std::string& addr, std::uint16_t port, std::string_view text) const {
    return SendTo(addr, port, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool UdpPortFree(const std::string& addr, std::uint16_t port) {
    TUdpSocket probe;
    return probe.Open(addr, port);
}

} // namespace qm::net
