/*
 * Takes rights away from the plug-in host process in a fixed order. No-new-privileges comes first,
 * then resource limits, then a Landlock file ruleset sized to the kernel's ABI version, then a
 * seccomp filter that refuses listed system calls. Each step reports whether it took effect, and
 * the step names are joined into the text RestrictSelf returns. A step the kernel does not offer
 * is reported with "-" and does not stop the later steps.
 */
#include "router/host/Sandbox.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qm::router::host {
namespace {

// Landlock access rights by the ABI version that brought them; the kernel headers of the build may
// be older than the running kernel.
constexpr std::uint64_t kFsAbi1 = (1ULL << 13) - 1;                               // EXECUTE .. MAKE_SYM
constexpr std::uint64_t kFsRefer = 1ULL << 13;                                    // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;                                 // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;                                 // ABI 5
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0, kScopeSignal = 1ULL << 1; // ABI 6

// Single ABI 1 rights, used to grant individual paths less than the full set.
constexpr std::uint64_t kExecute = 1ULL << 0, kWriteFile = 1ULL << 1, kReadFile = 1ULL << 2,
                        kReadDir = 1ULL << 3;

// The ruleset attribute as the newest kernels read it; older ones are given a shorter prefix.
struct TRulesetAttr {
    // Only the rights listed here are governed; any right left out stays allowed everywhere.
    std::uint64_t handledAccessFs;
    // Left at zero, so network access is not governed and a plug-in can still reach its router.
    std::uint64_t handledAccessNet;
    // Only set from ABI 6; it isolates the host from signals and abstract UNIX sockets outside its
    // domain.
    std::uint64_t scoped;
};

// Packed so the struct has the kernel's layout, with no padding after the 32-bit descriptor.
struct TPathBeneath {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
} __attribute__((packed));

void SetLimit(int resource, rlim_t value) {
    rlimit current{};
    if (::getrlimit(resource, &current) != 0) return;
    // A value above the hard limit cannot be set without privileges, so it is clamped to the hard
    // limit; a hard limit of 128 turns NOFILE 256 into 128.
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < value) value = current.rlim_max;
    // Soft and hard limits are set equal, so the process cannot raise them again afterwards.
    rlimit limit{value, value};
    ::setrlimit(resource, &limit);
}

void LimitResources(bool mayWrite) {
    SetLimit(RLIMIT_CORE, 0); // a core file would hold the router's password
    SetLimit(RLIMIT_NOFILE, 256);
    SetLimit(RLIMIT_CPU, 300); // the program stops the host much earlier; a backstop only
    // A file size limit of 0 makes any write that would grow a file fail.
    if (!mayWrite) SetLimit(RLIMIT_FSIZE, 0);
#ifndef QM_PLUGIN_HOST_SANITIZED // the sanitizers reserve terabytes of address space
    SetLimit(RLIMIT_AS, 4ULL << 30);
#endif
}

bool AddPath(int ruleset, const std::string& path, std::uint64_t access, std::uint64_t handled) {
    // O_PATH needs no read permission on the path. A path that does not exist returns false, and
    // every caller ignores that.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) // a file takes only the rights of files
        access &= kExecute | kWriteFile | kReadFile | kFsTruncate | kFsIoctlDev;
    // Masking with handled keeps rights the running kernel does not know out of the rule.
    TPathBeneath rule{access & handled, fd};
    const bool ok = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    ::close(fd);
    return ok;
}

std::string Landlock(const std::string& pluginPath, const std::vector<std::string>& writablePaths) {
    // A null attribute with this flag asks only for the ABI version; a value below 1 means
    // Landlock is unavailable or disabled.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return "landlock-";
    std::uint64_t handled = kFsAbi1;
    if (abi >= 2) handled |= kFsRefer;
    if (abi >= 3) handled |= kFsTruncate;
    if (abi >= 5) handled |= kFsIoctlDev;
    TRulesetAttr attr{handled, 0, abi >= 6 ? (kScopeAbstractUnix | kScopeSignal) : 0};
    // Older kernels read only a prefix of the attribute: ABI 4 added the network field and ABI 6
    // the scope field.
    const std::size_t size = abi >= 6   ? sizeof attr
                             : abi >= 4 ? 2 * sizeof(std::uint64_t)
                                        : sizeof(std::uint64_t);
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0) return "landlock-";

    const std::uint64_t readExec = kExecute | kReadFile | kReadDir;
    // Directories absent on this system, such as /lib32, simply get no rule.
    for (const char* dir : {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/etc"})
        AddPath(ruleset, dir, readExec, handled);
    AddPath(ruleset, "/proc/self", kReadFile | kReadDir, handled);
    AddPath(ruleset, "/dev/urandom", kReadFile, handled);
    AddPath(ruleset, "/dev/null", kReadFile | kWriteFile, handled);
    AddPath(ruleset, pluginPath, kReadFile | kExecute, handled);
    for (const std::string& path : writablePaths)
        AddPath(ruleset, path, handled, handled);

    const bool ok = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    // The ruleset descriptor is closed in either case; a success reports the ABI, for example
    // "landlock:6".
    return ok ? "landlock:" + std::to_string(abi) : "landlock-";
}

std::string Seccomp() {
    // Everything is allowed by default; only the listed calls are refused, with EPERM rather than
    // by ending the process.
    scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return "seccomp-";
    static const char* const kDenied[] = {
        "execve",
        "execveat",
        "process_vm_readv",
        "process_vm_writev",
        "mount",
        "umount2",
        "pivot_root",
        "chroot",
        "unshare",
        "setns",
        "bpf",
        "perf_event_open",
        "userfaultfd",
        "keyctl",
        "add_key",
        "request_key",
        "init_module",
        "finit_module",
        "delete_module",
        "kexec_load",
        "kexec_file_load",
        "reboot",
        "swapon",
        "swapoff",
        "acct",
        "io_uring_setup",
        "io_uring_enter",
        "io_uring_register",
        "open_by_handle_at",
        "name_to_handle_at",
        "quotactl",
        "syslog",
        "settimeofday",
        "clock_settime",
        "adjtimex",
        "clock_adjtime",
        "iopl",
        "ioperm",
        "fanotify_init",
        "mount_setattr",
        "fsopen",
        "fsmount",
        "move_mount",
        "open_tree",
#ifndef QM_PLUGIN_HOST_SANITIZED // the leak checker stops the process's own threads with ptrace
        "ptrace",
#endif
    };
    bool ok = true;
    for (const char* name : kDenied) {
        const int nr = ::seccomp_syscall_resolve_name(name);
        // A call unknown on this architecture is skipped and does not fail the filter.
        if (nr == __NR_SCMP_ERROR) continue; // not on this architecture
        // After one failed rule ok stays false, but the loop still adds the rest. The load is then
        // skipped, so the filter is applied whole or not at all.
        ok = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 0) == 0 && ok;
    }
    ok = ok && ::seccomp_load(ctx) == 0;
    ::seccomp_release(ctx);
    return ok ? "seccomp" : "seccomp-";
}

} // namespace

std::string RestrictSelf(const std::string& pluginPath, const std::vector<std::string>& writablePaths) {
    // Needed by both Landlock and seccomp without privileges; also: nothing run later gains rights.
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // File growth is only forbidden when no path is granted for writing.
    LimitResources(!writablePaths.empty());
    std::string applied = "rlimits " + Landlock(pluginPath, writablePaths);
    applied += " " + Seccomp();
    return applied;
}

} // namespace qm::router::host
