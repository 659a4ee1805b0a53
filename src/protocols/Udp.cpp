/*
 * Wraps one IPv4 UDP socket descriptor. Open binds it, and the send methods turn a dotted address
 * and port into a sockaddr_in through MakeAddr. ReceiveFrom reads one waiting datagram and hands
 * its control data to ArrivalInterface. fd_ is the only state, with -1 meaning closed, and the
 * methods that use it check it first. The arrival interface is only delivered after
 * ReportArrivalInterface has enabled IP_PKTINFO on the open socket.
 */
#include "protocols/Udp.h"

#include "protocols/PacketInfo.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::net {

namespace {
bool MakeAddr(const std::string& addr, std::uint16_t port, sockaddr_in& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // inet_pton answers 1 only for a valid dotted IPv4 text; host names are not resolved here.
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
    // Any socket held before is released first, even when this Open then fails.
    Close();
    sockaddr_in sa;
    if (!MakeAddr(addr, port, sa)) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // On a failed bind the new descriptor is closed here, so fd_ stays -1.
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
    // Gives 0 when closed or on error. After Open with port 0, it tells which port the system
    // chose.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool TUdpSocket::SendTo(const std::string& addr, std::uint16_t port,
                        std::span<const std::uint8_t> data) const {
    sockaddr_in sa;
    if (fd_ < 0 || !MakeAddr(addr, port, sa)) return false;
    // MSG_NOSIGNAL keeps a send error from raising SIGPIPE. A datagram sent only in part counts as
    // a failure.
    ssize_t n =
        ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n == static_cast<ssize_t>(data.size());
}

bool TUdpSocket::SendTo(const std::string& addr, std::uint16_t port, std::string_view text) const {
    return SendTo(addr, port, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool TUdpSocket::SendVia(unsigned ifindex, const std::string& source, const std::string& addr,
                         std::uint16_t port, std::span<const std::uint8_t> data) const {
    sockaddr_in to;
    in_addr from{};
    if (fd_ < 0 || !MakeAddr(addr, port, to) || inet_pton(AF_INET, source.c_str(), &from) != 1) return false;
    return SendWithPacketInfo(fd_, to, data.data(), data.size(), ifindex, from);
}

bool TUdpSocket::ReportArrivalInterface() const {
    int one = 1;
    return fd_ >= 0 && ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) == 0;
}

long TUdpSocket::ReceiveFrom(std::span<std::uint8_t> buf, unsigned* ifindex) const {
    // *ifindex is cleared before anything can fail, so callers see 0 on every -1 return.
    if (ifindex) *ifindex = 0;
    if (fd_ < 0) return -1;
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) unsigned char control[kArrivalControlSize];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (n < 0) return -1;
    if (ifindex) *ifindex = ArrivalInterface(msg);
    return static_cast<long>(n);
}

unsigned ArrivalInterface(const msghdr& message) {
    for (const cmsghdr* c = CMSG_FIRSTHDR(const_cast<msghdr*>(&message)); c;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(c))) {
        // Only IP_PKTINFO entries count. Their data is copied out with memcpy because CMSG_DATA
        // need not be aligned for in_pktinfo.
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        return info.ipi_ifindex > 0 ? static_cast<unsigned>(info.ipi_ifindex) : 0;
    }
    return 0;
}

static_assert(kArrivalControlSize >= CMSG_SPACE(sizeof(in_pktinfo)));

bool UdpPortFree(const std::string& addr, std::uint16_t port) {
    // The probe socket closes when it leaves scope, so the port may be taken again by the time the
    // caller uses it.
    TUdpSocket probe;
    return probe.Open(addr, port);
}

} // namespace qm::net
