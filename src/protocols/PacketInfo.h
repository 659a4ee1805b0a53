#pragma once
// One UDP datagram sent with an IP_PKTINFO control message: its sender address, and its interface when
// ifindex is not 0, are chosen for this datagram instead of by the routing table. Header-only, so that
// the camera simulator and the stand-in vendor library, which link none of the program's libraries,
// send the same way.

#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qm::net {

inline bool SendWithPacketInfo(int fd, const sockaddr_in& to, const void* data, std::size_t size,
                               unsigned ifindex, in_addr source) {
    iovec iov{const_cast<void*>(data), size};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(ifindex);
    info.ipi_spec_dst = source;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

} // namespace qm::net
