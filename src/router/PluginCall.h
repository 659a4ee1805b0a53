#pragma once
// One call into a router plug-in inside the calling process: load the library, call one export with
// the exchange buffer, read the document it answers, unload the library. The plug-in host program
// runs this; the program itself calls plug-ins only through the host (PluginHost.h).

#include "router/PluginAbi.h"

#include <cstddef>
#include <string>

namespace qm::router {

inline constexpr std::size_t kExchangeBufferSize = QM_PLUGIN_BUFFER_SIZE;

struct TPluginCallArgs {
    std::string routerIp; // passed as a null pointer when empty
    std::string user;     // ANSI (Chinese code page) bytes
    std::string password; // passed as a null pointer when empty
};

// Calls exportName of the library at libraryPath with document (bytes, without NUL) as input and
// returns the plug-in's result code (0 success, see TPluginResult). document then holds the output.
//
// The result is qmPluginProgramError and document is left as it was when the library cannot be
// loaded or lacks the export, when the input does not fit into the buffer with its terminating zero
// (refused before the call), or when the answer cannot be trusted: the plug-in wrote past the buffer,
// left no terminating zero inside it, or handed back a null pointer. why (when given) then tells which.
int CallPluginInProcess(const std::string& libraryPath, const char* exportName, const TPluginCallArgs& args,
                        std::string& document, std::string* why = nullptr);

// The raw text of the library's GetPluginVersion (at most 32 bytes), copied before unloading.
// False, with why, when the library cannot be loaded, lacks the export or answers a null pointer.
bool PluginVersionInProcess(const std::string& libraryPath, std::string& version, std::string* why = nullptr);

// Whether a request document fits into the exchange buffer with its terminating zero.
inline bool FitsExchangeBuffer(const std::string& document) {
    return document.size() < kExchangeBufferSize;
}

// The language key of the message for a non-zero result code.
const char* PluginResultMessageKey(int code);

} // namespace qm::router
