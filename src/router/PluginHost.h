#pragma once
// Router plug-ins run in a process of their own: the plug-in host program "quillmoor-plugin-host"
// beside the program loads one plug-in, performs one call and hands the answer back (HostWire.h).
// The host starts with a clean environment and no descriptors but its socket, and restricts itself
// before it loads the plug-in (see host/Sandbox.h). A plug-in that crashes, hangs, answers garbage
// or ends early costs this process nothing: the call ends with a fault and code 6.
//
// Calls block the calling thread for at most the time limit; run them off the window's thread.

#include "router/PluginCall.h"

#include <string>
#include <vector>

namespace qm {
class TCancelFlag;
}

namespace qm::router {

// The host program beside the running program.
std::string PluginHostPath();

struct TPluginHostOptions {
    std::string hostPath;  // empty: PluginHostPath()
    int timeoutMs = 30000; // the whole call, start of the host included; a slow router needs long
    // When raised, the host is stopped at once and the call ends with THostFault::Cancelled. Not owned.
    const TCancelFlag* cancel = nullptr;
    // For tests: variables handed to the plug-in by name (the program hands none) and paths it may
    // read and write besides what the host allows every plug-in.
    std::vector<std::string> passEnvironment;
    std::vector<std::string> writablePaths;
};

// How a call through the host ended, beside the plug-in's own result code.
enum class THostFault {
    None,        // the host answered: code is the plug-in's, or 6 when the host refused its answer
    CannotStart, // the host program could not be started
    Crashed,     // the host ended by a signal before it answered (the plug-in crashed)
    TimedOut,    // no answer within the time limit: the host was stopped
    NoAnswer,    // the host ended or closed its socket without a complete answer
    BadAnswer,   // the host's answer is not a reply frame (the plug-in wrote over it)
    Cancelled,   // the caller's cancel flag stopped it
};

struct TPluginOutcome {
    int code = qmPluginProgramError; // the plug-in's result code; 6 whenever fault is not None
    THostFault fault = THostFault::None;
    std::string why;     // what went wrong, for the log of a test or a report; empty on success
    std::string sandbox; // the restrictions the host applied
};

// Calls exportName (GetPortForward or SetPortForward) of the library at libraryPath through the
// host, with document as input. document then holds the answer when the host answered with status 0,
// and is left as it was otherwise. Same buffer rule and codes as CallPluginInProcess.
TPluginOutcome CallRouterPlugin(const std::string& libraryPath, const char* exportName,
                                const TPluginCallArgs& args, std::string& document,
                                const TPluginHostOptions& options = {});

// The raw GetPluginVersion text of the library, through the host; empty on any failure.
TPluginOutcome QueryPluginVersion(const std::string& libraryPath, std::string& version,
                                  const TPluginHostOptions& options = {});

// The language key of a fault's message; nullptr for None and CannotStart (then the result code's
// message applies) and for Cancelled (nothing to show).
const char* HostFaultMessageKey(THostFault fault);

} // namespace qm::router
