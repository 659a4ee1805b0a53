#pragma once
// A network namespace of the calling process's own, for tests and benchmarks that send real
// broadcasts: after EnterPrivateNetwork() nothing this process sends can leave the machine, because the
// namespace has only the interfaces the caller makes in it (veth pairs whose both ends stay inside).
// As root the process moves into a new network namespace; otherwise into a new user namespace (where it
// is root) with a network namespace, where the kernel allows that. Call it before any thread starts.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace qmtest {

namespace detail {
inline bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return static_cast<bool>(f.flush());
}
} // namespace detail

// False when no namespace could be made; the process is then still in the machine's network and must
// not send anything.
inline bool EnterPrivateNetwork() {
    if (::geteuid() == 0) return ::unshare(CLONE_NEWNET) == 0;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    return detail::WriteFile("/proc/self/setgroups", "deny") &&
           detail::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           detail::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Runs "ip ARGS" (iproute2) quietly in the current namespace; true when it succeeded.
inline bool Ip(const std::string& args) {
    return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// A veth pair NAME/NAME-p, both ends up, NAME with address ADDR/PREFIX (none when addr is empty).
inline bool AddLink(const std::string& name, const std::string& addrWithPrefix) {
    return Ip("link add " + name + " type veth peer name " + name + "-p") &&
           (addrWithPrefix.empty() || Ip("addr add " + addrWithPrefix + " dev " + name)) &&
           Ip("link set " + name + "-p up") && Ip("link set " + name + " up");
}

} // namespace qmtest
