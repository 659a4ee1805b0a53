// quillmoor-plugin-host: runs one call of one router plug-in for the program, apart from it.
//
// Started by the program with a clean environment, /dev/null on descriptors 0-2 and one end of a
// socket pair on descriptor 3 (see router/HostWire.h for what passes over it). Reads one request,
// restricts itself (router/host/Sandbox.h), loads the plug-in, calls it once, answers, and ends.
// Exit status 0 after an answer, 2 when the request could not be read.

#include "router/HostWire.h"
#include "router/PluginCall.h"
#include "router/host/Sandbox.h"

#include <cerrno>
#include <csignal>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace qm::router;

constexpr int kFd = 3;

bool ReadRequest(wire::TRequest& request) {
    std::string in;
    char chunk[64 * 1024];
    while (true) {
        const ssize_t n = ::recv(kFd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        in.append(chunk, static_cast<std::size_t>(n));
        switch (wire::Decode(in, request)) {
        case wire::TDecode::Complete:
            return true;
        case wire::TDecode::Invalid:
            return false;
        case wire::TDecode::Incomplete:
            break;
        }
    }
}

bool SendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(kFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace

int main() {
    // The host goes with the program; and nothing but its socket stays open.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close_range(kFd + 1, ~0U, 0);

    wire::TRequest request;
    if (!ReadRequest(request)) return 2;

    wire::TReply reply;
    reply.sandbox = qm::router::host::RestrictSelf(request.library, Lines(request.writable));
    if (request.op == wire::TOp::Version) {
        const bool ok = PluginVersionInProcess(request.library, reply.document, &reply.why);
        reply.status = ok ? 0 : 1;
        reply.code = ok ? qmPluginOk : qmPluginProgramError;
    } else {
        const TPluginCallArgs args{request.routerIp, request.user, request.password};
        std::string document = request.document;
        const char* name = request.op == wire::TOp::Get ? QM_PLUGIN_EXPORT_GET : QM_PLUGIN_EXPORT_SET;
        reply.why.clear();
        const int code = CallPluginInProcess(request.library, name, args, document, &reply.why);
        // A refusal by the call itself (load, export, buffer rule) comes with a reason.
        reply.status = reply.why.empty() ? 0 : 1;
        reply.code = static_cast<std::uint32_t>(code) & 0xFF;
        if (reply.status == 0) reply.document = std::move(document);
    }
    const bool sent = SendAll(wire::Encode(reply));
    // Ends without unloading the plug-in or running its destructors: the answer is out.
    ::_exit(sent ? 0 : 2);
}
