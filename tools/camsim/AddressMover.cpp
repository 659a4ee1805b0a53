/*
 * Checks, removes and adds IPv4 addresses on one interface by building rtnetlink requests and
 * exchanging them with the kernel, and refuses to start outside a lab network namespace. Open
 * confirms the namespace, resolves the interface index and reads the optional own address.
 * IsCameraAddress dumps every IPv4 address and decides from this interface's entry, its secondary
 * flag, the addresses recorded in added_ and the own address. Remove runs that check before
 * deleting, and Add records each address it creates, which later lets IsCameraAddress accept a
 * primary address the mover made itself. MakeRequest, AddAttribute and Transact are the path every
 * request takes to the kernel.
 */
#include "camsim/AddressMover.h"

#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::camsim {

namespace {

// Stores why in *error only when a destination is given, and always returns false so callers can
// write return Fail(...).
bool Fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// The name of the lab namespace ("qmlab-ID-cam") this process runs in; empty when its network
// namespace is none of those qm-lab made (named under /run/netns). The host's own namespace has no
// such name.
std::string LabNamespace() {
    struct stat own {};
    // If the process's own namespace cannot be examined, no lab name is returned, so Open refuses.
    if (stat("/proc/self/ns/net", &own) != 0) return {};
    std::error_code error;
    // The error_code overload makes a missing or unreadable /run/netns end the loop with no
    // entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        const std::string name = entry.path().filename().string();
        struct stat named {};
        // A named namespace is this one only when both device and inode match; a name with the
        // prefix but another inode is skipped.
        if (name.starts_with("qmlab-") && stat(entry.path().c_str(), &named) == 0 &&
            named.st_dev == own.st_dev && named.st_ino == own.st_ino)
            return name;
    }
    return {};
}

// One fixed-size netlink message: header, address message, then 64 bytes of room for attributes,
// enough for the two 4-byte IPv4 attributes Add appends (8 bytes each once aligned).
struct Request {
    nlmsghdr header;
    ifaddrmsg message;
    char attributes[64];
};

void AddAttribute(Request& request, unsigned short type, const void* data, std::size_t length) {
    // The new attribute goes at the aligned end of what nlmsg_len already covers, so each call
    // appends after the previous one.
    auto* attribute =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(attribute), data, length);
    // Grows nlmsg_len by the aligned attribute: 24 for header and address message, then 32 after
    // one IPv4 attribute and 40 after two.
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

// Starts a request with only the header and an AF_INET address message; index 0 leaves the
// interface unset, as the dump in IsCameraAddress uses it.
Request MakeRequest(unsigned short type, unsigned short flags, int index) {
    Request request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = static_cast<unsigned short>(NLM_F_REQUEST | flags);
    // Transact matches replies against this fixed sequence number; each request gets its own
    // socket, so replies to different requests cannot mix.
    request.header.nlmsg_seq = 1;
    request.message.ifa_family = AF_INET;
    request.message.ifa_index = static_cast<unsigned>(index);
    return request;
}

// Sends request and reads the kernel's answer: every data message goes to each, until the
// acknowledgement or the end of a dump. Returns 0 or a negative errno.
int Transact(Request& request, const std::function<void(const nlmsghdr&)>& each) {
    // A new socket per call, closed by Closer on every return path.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -errno;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
        return -errno;
    // Aligned so the start of the buffer can be read as a netlink header.
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            // A receive interrupted by a signal is retried.
            if (errno == EINTR) continue;
            return -errno;
        }
        std::size_t left = static_cast<std::size_t>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            // Messages carrying another sequence number are skipped.
            if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
            if (message->nlmsg_type == NLMSG_DONE) return 0;
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                // The error field is 0 for a plain acknowledgement and a negative errno otherwise,
                // so an acknowledged change returns 0.
                return failure->error;
            }
            each(*message);
        }
        // A zero-byte read without a done or error message ends the exchange with -EIO instead of
        // looping forever.
        if (got == 0) return -EIO;
    }
}

} // namespace

bool IsDottedIpv4(std::string_view text) {
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789.") != std::string_view::npos)
        return false;
    in_addr a{};
    return inet_pton(AF_INET, std::string(text).c_str(), &a) == 1;
}

std::optional<int> PrefixLength(std::string_view netmask) {
    if (!IsDottedIpv4(netmask)) return std::nullopt;
    in_addr a{};
    inet_pton(AF_INET, std::string(netmask).c_str(), &a);
    // In host byte order the network bits are the high bits.
    const std::uint32_t mask = ntohl(a.s_addr);
    const std::uint32_t hostBits = ~mask;
    if ((hostBits & (hostBits + 1)) != 0) return std::nullopt;
    return std::popcount(mask);
}

std::optional<AddressMover> AddressMover::Open(const std::string& device, std::string* error) {
    // The namespace check comes first, so outside a lab namespace no interface is even looked up.
    if (LabNamespace().empty()) {
        Fail(error, "camera addresses move only inside a network namespace of qm-lab (qmlab-...)");
        return std::nullopt;
    }
    const unsigned index = if_nametoindex(device.c_str());
    if (index == 0) {
        Fail(error, "no network interface \"" + device + "\"");
        return std::nullopt;
    }
    AddressMover mover(device, static_cast<int>(index));
    // An own address from the environment is kept only when it is dotted IPv4; otherwise own_
    // stays empty.
    if (const char* own = std::getenv("QM_LAB_OWN_ADDRESS"); own && IsDottedIpv4(own))
        mover.SetOwnAddress(own);
    return mover;
}

bool AddressMover::IsCameraAddress(const std::string& ip, std::string* error) const {
    in_addr wanted{};
    if (!IsDottedIpv4(ip) || inet_pton(AF_INET, ip.c_str(), &wanted) != 1)
        return Fail(error, "not an IPv4 address: \"" + ip + "\"");
    bool present = false;
    bool secondary = false;
    // Dumps the addresses of every interface; the callback keeps only IPv4 entries on this
    // interface.
    Request request = MakeRequest(RTM_GETADDR, NLM_F_DUMP, 0);
    const int result = Transact(request, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWADDR) return;
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
        if (address->ifa_family != AF_INET || static_cast<int>(address->ifa_index) != index_) return;
        int length = static_cast<int>(IFA_PAYLOAD(&message));
        for (auto* attribute = IFA_RTA(address); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type != IFA_LOCAL || RTA_PAYLOAD(attribute) != sizeof(in_addr)) continue;
            // When the same address matches more than once, the last match decides the secondary
            // flag.
            if (std::memcmp(RTA_DATA(attribute), &wanted, sizeof wanted) != 0) continue;
            present = true;
            secondary = (address->ifa_flags & IFA_F_SECONDARY) != 0;
        }
    });
    if (result != 0) return Fail(error, std::string("reading the addresses: ") + std::strerror(-result));
    if (!present) return Fail(error, ip + " is not on " + device_);
    // The own address is refused even when it is secondary.
    if (ip == own_) return Fail(error, ip + " is the namespace's own address on " + device_);
    // A primary address is accepted only when this mover added it or an own address is set, since
    // then only the own address needs protecting.
    if (!secondary && !added_.count(ip) && own_.empty())
        return Fail(error, ip + " is the primary address of " + device_);
    return true;
}

bool AddressMover::Remove(const std::string& ip, std::string* error) {
    if (!IsCameraAddress(ip, error)) return false;
    in_addr address{};
    inet_pton(AF_INET, ip.c_str(), &address);
    Request request = MakeRequest(RTM_DELADDR, NLM_F_ACK, index_);
    request.message.ifa_prefixlen = 32;
    // IFA_LOCAL alone: the kernel then matches the address whatever its prefix length.
    AddAttribute(request, IFA_LOCAL, &address, sizeof address);
    const int result = Transact(request, [](const nlmsghdr&) {});
    if (result != 0)
        return Fail(error, "removing " + ip + " from " + device_ + ": " + std::strerror(-result));
    // Forgetting the address means a later primary copy of it no longer counts as added.
    added_.erase(ip);
    return true;
}

bool AddressMover::Add(const std::string& ip, int prefix, std::string* error) {
    in_addr address{};
    if (!IsDottedIpv4(ip) || inet_pton(AF_INET, ip.c_str(), &address) != 1)
        return Fail(error, "not an IPv4 address: \"" + ip + "\"");
    if (prefix < 1 || prefix > 32)
        return Fail(error, "prefix length out of range: " + std::to_string(prefix));
    // NLM_F_EXCL makes an address already present fail with EEXIST instead of being replaced.
    Request request = MakeRequest(RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, index_);
    request.message.ifa_prefixlen = static_cast<unsigned char>(prefix);
    AddAttribute(request, IFA_LOCAL, &address, sizeof address);
    AddAttribute(request, IFA_ADDRESS, &address, sizeof address);
    const int result = Transact(request, [](const nlmsghdr&) {});
    if (result == -EEXIST) return true; // another camera holds it already (an address conflict)
    if (result != 0)
        return Fail(error, "adding " + ip + "/" + std::to_string(prefix) + " to " + device_ + ": " +
                               std::strerror(-result));
    // Only an address this call created is recorded; one that already existed returned above
    // without being recorded.
    added_.insert(ip);
    return true;
}

} // namespace qm::camsim
