#pragma once
// What the plug-in host takes away from itself before it loads a plug-in. Each step is applied where
// the kernel offers it; what was applied is named in the returned text (for the reply and tests):
//
//   rlimits   no core files, at most 256 descriptors, a CPU-time backstop, no file growth (unless
//             paths are granted for writing), 4 GiB of address space (not in sanitizer builds)
//   landlock  (Linux 5.13+, no privileges needed) files: read and execute under /usr, /lib*, /etc
//             and the plug-in file itself, read /proc/self and /dev/urandom, read and write
//             /dev/null and the granted paths; nothing else, so the user's files are out of reach.
//             From ABI 6 also no signals to and no abstract UNIX sockets of processes outside.
//   seccomp   no running other programs (execve), no debugging other processes, no mounting,
//             namespaces, kernel keyrings, BPF, module loading, io_uring and the like.
//
// Network access stays: a plug-in must reach its router.

#include <string>
#include <vector>

namespace qm::router::host {

// Returns the applied restrictions, for example "rlimits landlock:6 seccomp"; a step the kernel does
// not offer is named with "-" ("landlock-").
std::string RestrictSelf(const std::string& pluginPath, const std::vector<std::string>& writablePaths);

} // namespace qm::router::host
