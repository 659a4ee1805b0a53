/*
 * Runs one plug-in call in a separate host process and turns every way that process can end into a
 * TPluginOutcome. CallRouterPlugin and QueryPluginVersion build a wire request with MakeRequest
 * and pass it to Exchange. Exchange starts the host through THostProcess with the socket at
 * descriptor 3, writes the whole encoded request, then reads until wire::Decode reports a complete
 * or invalid reply. The deadline, the cancel flag and the end of the socket are checked on each
 * pass of that loop. THostProcess's destructor kills the host's whole process group, so no return
 * from Exchange leaves a host behind.
 */
#include "router/PluginHost.h"

#include "protocols/CancelFlag.h"
#include "protocols/Tools.h"
#include "router/HostWire.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::router {
namespace {

using Clock = std::chrono::steady_clock;

// The host's socket end is always this descriptor in the host.
constexpr int kHostFd = 3;

// Only variables the caller names and that are set in this process are copied, as "name=value";
// the host gets no other environment.
std::vector<std::string> HostEnvironment(const TPluginHostOptions& options) {
    std::vector<std::string> env;
    std::vector<std::string> names = options.passEnvironment;
    for (const std::string& name : names)
        if (const char* value = std::getenv(name.c_str())) env.push_back(name + "=" + value);
#ifdef QM_PLUGIN_HOST_SANITIZED
    // A sanitizer build keeps its settings in the host too, but lets a crashing plug-in end by its
    // signal, as it does in a normal build, rather than by the sanitizer's exit.
    for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                  ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0");
#endif
    return env;
}

// A started host in a process group of its own (so a process the plug-in forks goes with it).
class THostProcess {
  public:
    ~THostProcess() { Stop(); }

    // Returns false with why filled when the socket pair or the spawn fails; on success fd_ holds
    // this side's end and pid_ the host.
    bool Start(const std::string& path, const std::vector<std::string>& env, std::string& why) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            why = std::string("no socket pair: ") + std::strerror(errno);
            return false;
        }
        fd_ = pair[0];
        int child = pair[1];
        if (child == kHostFd) { // dup2 onto itself would keep close-on-exec set
            // F_DUPFD_CLOEXEC takes the lowest free descriptor at 4 or above. The dup2 below then
            // copies it to 3 without close-on-exec, and the closefrom closes the copy at 4 or
            // above inside the host.
            child = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kHostFd + 1);
            ::close(pair[1]);
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The host's standard streams go to /dev/null, so nothing the plug-in prints reaches this
        // process's terminal.
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, child, kHostFd);
        // Every descriptor from 4 up is closed in the host, so the socket at 3 and the three
        // /dev/null streams are all it inherits.
        posix_spawn_file_actions_addclosefrom_np(&actions, kHostFd + 1);

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // An empty mask and default handling for every signal keep this process's blocked or
        // ignored signals from carrying into the host, so a crashing plug-in really ends by its
        // signal.
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        // Group 0 makes the host the leader of a new group whose id is its pid, which is why Stop
        // and EndedBySelf can kill -pid.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        // envp points into env's strings, which outlive the call; argv holds only the host's path.
        const int err = ::posix_spawn(&pid_, path.c_str(), &actions, &attr, argv, envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(child);
        if (err != 0) {
            pid_ = -1;
            why = "cannot start " + path + ": " + std::strerror(err);
            return false;
        }
        return true;
    }

    int Fd() const { return fd_; }

    // Kills the host's group and collects the host's end. Returns the wait status (-1 if none).
    int Stop() {
        // The socket is closed first, then the group is killed and the host reaped; once pid_ is
        // -1, a later call only returns the saved status.
        if (fd_ >= 0) ::close(fd_), fd_ = -1;
        if (pid_ <= 0) return status_;
        // The host is not yet collected, so its group id cannot have been reused.
        ::kill(-pid_, SIGKILL);
        // waitpid is retried when a signal interrupts it, so the host is always reaped and leaves
        // no zombie.
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status_;
    }

    // The host's end as it came by itself (not killed by us): waited for a short while after its
    // socket closed. -1 when it is still running.
    int EndedBySelf() {
        // Up to 200 tries 5 ms apart, about one second, allow for the host still running for a
        // moment after its socket closed.
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                ::kill(-r, SIGKILL); // what the plug-in may have left running in the group
                return status_;
            }
            ::usleep(5000);
        }
        return -1;
    }

  private:
    int fd_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Clamped at 0 because poll treats a negative timeout as infinite; 3 ms past the deadline gives 0,
// so poll returns at once.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The outcome's code keeps its default qmPluginProgramError, which is how every fault carries the
// program-error code.
TPluginOutcome Fault(THostFault fault, std::string why) {
    TPluginOutcome out;
    out.fault = fault;
    out.why = std::move(why);
    return out;
}

// Sends the request and waits for the reply; reply is filled when the outcome has no fault.
TPluginOutcome Exchange(const wire::TRequest& request, const TPluginHostOptions& options,
                        wire::TReply& reply) {
    // The deadline covers the host's start as well as the exchange.
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    THostProcess host;
    std::string why;
    const std::string path = options.hostPath.empty() ? PluginHostPath() : options.hostPath;
    if (!host.Start(path, HostEnvironment(options), why)) return Fault(THostFault::CannotStart, why);

    const std::string out = wire::Encode(request);
    std::size_t sent = 0;
    std::string in;
    char chunk[64 * 1024];
    const int cancelFd = options.cancel ? options.cancel->Fd() : -1;
    while (true) {
        // Until the whole request is written only writability is awaited, afterwards only
        // readability; the cancel descriptor is passed to poll only when a flag was given.
        pollfd fds[2] = {{host.Fd(), static_cast<short>(sent < out.size() ? POLLOUT : POLLIN), 0},
                         {cancelFd, POLLIN, 0}};
        const int ready = ::poll(fds, cancelFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // The flag is checked before the deadline, so a flag raised as time runs out still reports
        // Cancelled.
        if (options.cancel && options.cancel->Raised())
            return Fault(THostFault::Cancelled, "stopped by the caller");
        // The call also ends when time is used up even though poll found the socket ready, so a
        // host that trickles bytes cannot run past the limit.
        if (ready == 0 || RemainingMs(deadline) == 0)
            return Fault(THostFault::TimedOut,
                         "no answer within " + std::to_string(options.timeoutMs) + " ms");
        if (ready < 0) return Fault(THostFault::NoAnswer, std::string("poll: ") + std::strerror(errno));

        if (sent < out.size()) {
            // MSG_NOSIGNAL keeps a vanished host from raising SIGPIPE here; a partial send only
            // advances sent and the loop polls again.
            const ssize_t n =
                ::send(host.Fd(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // The host is gone before it took the request: see below how it ended.
        } else {
            // A return of 0 (end of stream) or a hard error falls through to the check of how the
            // host ended.
            const ssize_t n = ::recv(host.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n > 0) {
                in.append(chunk, static_cast<std::size_t>(n));
                // The whole buffer is decoded again after each chunk, since a reply can arrive
                // split over many reads.
                switch (wire::Decode(in, reply)) {
                case wire::TDecode::Complete:
                    // An outcome with fault None; the caller sets the code and document from
                    // reply.
                    return {};
                case wire::TDecode::Invalid:
                    return Fault(THostFault::BadAnswer, "the host's answer is not a reply");
                case wire::TDecode::Incomplete:
                    continue;
                }
            }
        }
        // End of the socket without a complete reply.
        const int status = host.EndedBySelf();
        if (status >= 0 && WIFSIGNALED(status))
            return Fault(THostFault::Crashed, std::string("the plug-in ended by signal ") +
                                                  std::to_string(WTERMSIG(status)) + " (" +
                                                  ::strsignal(WTERMSIG(status)) + ")");
        if (status >= 0 && WIFEXITED(status))
            return Fault(THostFault::NoAnswer, "the plug-in ended (exit status " +
                                                   std::to_string(WEXITSTATUS(status)) +
                                                   ") without an answer");
        return Fault(THostFault::NoAnswer, "the plug-in closed its socket without an answer");
    }
}

// An empty router address or password is also flagged as null. Each writable path is followed by a
// newline, e.g. {"/tmp/a", "/tmp/b"} gives "/tmp/a\n/tmp/b\n".
wire::TRequest MakeRequest(wire::TOp op, const std::string& libraryPath, const TPluginCallArgs& args,
                           const std::string& document, const TPluginHostOptions& options) {
    wire::TRequest r;
    r.op = op;
    r.library = libraryPath;
    r.routerIp = args.routerIp;
    r.nullRouterIp = args.routerIp.empty();
    r.user = args.user;
    r.password = args.password;
    r.nullPassword = args.password.empty();
    r.document = document;
    for (const std::string& p : options.writablePaths)
        r.writable += p + "\n";
    return r;
}

} // namespace

std::string PluginHostPath() {
    return tools::ProgramDirOf("quillmoor-plugin-host") + "quillmoor-plugin-host";
}

TPluginOutcome CallRouterPlugin(const std::string& libraryPath, const char* exportName,
                                const TPluginCallArgs& args, std::string& document,
                                const TPluginHostOptions& options) {
    // A null exportName is taken as empty and refused like any name but the two port-forward
    // exports.
    const std::string_view name(exportName ? exportName : "");
    if (name != QM_PLUGIN_EXPORT_GET && name != QM_PLUGIN_EXPORT_SET)
        return Fault(THostFault::None, "no such call: " + std::string(name));
    // Refused here already: the host would refuse it as well, but without starting a process.
    if (!FitsExchangeBuffer(document))
        return Fault(THostFault::None,
                     "the request of " + std::to_string(document.size()) + " bytes does not fit the buffer");
    const wire::TOp op = name == QM_PLUGIN_EXPORT_GET ? wire::TOp::Get : wire::TOp::Set;
    wire::TReply reply;
    TPluginOutcome out = Exchange(MakeRequest(op, libraryPath, args, document, options), options, reply);
    if (out.fault != THostFault::None) return out;
    out.sandbox = reply.sandbox;
    // A non-zero status means the host refused the plug-in's answer: the code keeps its default
    // and document is not touched.
    if (reply.status != 0) {
        out.why = reply.why;
        return out; // code 6, document kept
    }
    out.code = static_cast<int>(reply.code);
    // The answer replaces document only here, on status 0.
    document = std::move(reply.document);
    return out;
}

TPluginOutcome QueryPluginVersion(const std::string& libraryPath, std::string& version,
                                  const TPluginHostOptions& options) {
    // Cleared first so that version is empty on every failure path.
    version.clear();
    wire::TReply reply;
    TPluginOutcome out =
        Exchange(MakeRequest(wire::TOp::Version, libraryPath, {}, {}, options), options, reply);
    if (out.fault != THostFault::None) return out;
    out.sandbox = reply.sandbox;
    if (reply.status != 0) {
        out.why = reply.why;
        return out;
    }
    out.code = qmPluginOk;
    version = std::move(reply.document);
    return out;
}

const char* HostFaultMessageKey(THostFault fault) {
    switch (fault) {
    case THostFault::None:
    case THostFault::Cancelled:
    case THostFault::CannotStart: // the program's own fault: its code's message
        return nullptr;
    case THostFault::Crashed:
        return "IDS_PLUGIN_CRASHED";
    case THostFault::TimedOut:
        return "IDS_PLUGIN_TIMEOUT";
    case THostFault::NoAnswer:
    case THostFault::BadAnswer:
        return "IDS_PLUGIN_NOANSWER";
    }
    // Reached only for a value outside the listed enumerators, which gets the no-answer message.
    return "IDS_PLUGIN_NOANSWER";
}

} // namespace qm::router
