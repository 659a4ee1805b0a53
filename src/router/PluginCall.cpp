/*
 * Runs one plug-in export, or the version export, inside the calling process. The library is
 * opened with dlopen and held by a unique_ptr whose deleter calls dlclose, so it is unloaded on
 * each return path. Any answer is copied into a std::string before that happens. The exchange area
 * is the buffer followed by a guard block of a fixed byte, so writes past the buffer show up after
 * the call.
 */
#include "router/PluginCall.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <memory>

namespace qm::router {
namespace {

// Bytes after the exchange buffer that a well-behaved plug-in never touches; a changed byte there
// shows the plug-in wrote past the buffer, and its answer is not used.
constexpr std::size_t kGuardSize = 64 * 1024;
constexpr unsigned char kGuardByte = 0xA5;
// A document of the plug-in's own is read up to its zero, but not without end.
constexpr std::size_t kMaxOwnDocument = 16 * 1024 * 1024;

struct LibraryCloser {
    void operator()(void* lib) const { ::dlclose(lib); }
};

int Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return qmPluginProgramError;
}

} // namespace

int CallPluginInProcess(const std::string& libraryPath, const char* exportName, const TPluginCallArgs& args,
                        std::string& document, std::string* why) {
    // Checked before loading, so an oversized request never runs any library code.
    if (!FitsExchangeBuffer(document))
        return Fail(why,
                    "the request of " + std::to_string(document.size()) + " bytes does not fit the buffer");

    // RTLD_NOW resolves all of the library's symbols here, so a missing dependency fails the load
    // instead of the call. RTLD_LOCAL keeps its symbols from serving later loads.
    std::unique_ptr<void, LibraryCloser> lib(::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!lib) {
        const char* err = ::dlerror();
        return Fail(why, err ? err : "cannot load the library");
    }
    auto fn = reinterpret_cast<TPortForwardFunc>(::dlsym(lib.get(), exportName));
    if (!fn) return Fail(why, std::string("the library lacks the export ") + exportName);

    std::unique_ptr<char[]> area(new char[kExchangeBufferSize + kGuardSize]);
    char* const base = area.get();
    // Only the buffer part is zeroed. The request is shorter than the buffer, so at least one zero
    // always follows it.
    std::memset(base, 0, kExchangeBufferSize);
    std::memset(base + kExchangeBufferSize, kGuardByte, kGuardSize);
    std::memcpy(base, document.data(), document.size());

    // The plug-in may replace this pointer with a document of its own, so its value after the call
    // picks the branch below.
    char* buffer = base;
    const unsigned char code = fn(args.routerIp.empty() ? nullptr : args.routerIp.c_str(), args.user.c_str(),
                                  args.password.empty() ? nullptr : args.password.c_str(), &buffer);

    const char* guard = base + kExchangeBufferSize;
    if (std::any_of(guard, guard + kGuardSize,
                    [](char c) { return static_cast<unsigned char>(c) != kGuardByte; }))
        return Fail(why, "the plug-in wrote past the exchange buffer");
    if (!buffer) return Fail(why, "the plug-in handed back no document");

    // The answer is copied before the library (which may own it) is unloaded.
    if (buffer >= base && buffer < base + kExchangeBufferSize + kGuardSize) {
        const char* end = base + kExchangeBufferSize;
        // A pointer into the guard is refused, and memchr stops at the buffer end. An answer
        // filling all 102400 bytes with no zero therefore fails.
        if (buffer >= end) return Fail(why, "the plug-in's answer starts past the exchange buffer");
        const void* nul = std::memchr(buffer, 0, static_cast<std::size_t>(end - buffer));
        if (!nul) return Fail(why, "the plug-in's answer has no end inside the exchange buffer");
        document.assign(buffer, static_cast<std::size_t>(static_cast<const char*>(nul) - buffer));
    } else {
        // A document outside the area is read up to 16 MiB. Reaching that bound means no zero was
        // found within it.
        const std::size_t n = ::strnlen(buffer, kMaxOwnDocument);
        if (n == kMaxOwnDocument) return Fail(why, "the plug-in's own answer has no end");
        document.assign(buffer, n);
    }
    // The code is returned as the plug-in gave it, 0..255. Every Fail path returns before document
    // is assigned, so document stays unchanged there.
    return code;
}

bool PluginVersionInProcess(const std::string& libraryPath, std::string& version, std::string* why) {
    std::unique_ptr<void, LibraryCloser> lib(::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!lib) {
        const char* err = ::dlerror();
        // Fail is called only for its message here; this function answers false in place of the
        // code.
        Fail(why, err ? err : "cannot load the library");
        return false;
    }
    auto fn = reinterpret_cast<TPluginVersionFunc>(::dlsym(lib.get(), QM_PLUGIN_EXPORT_VERSION));
    if (!fn) {
        Fail(why, "the library lacks the export " QM_PLUGIN_EXPORT_VERSION);
        return false;
    }
    const char* raw = fn();
    if (!raw) {
        Fail(why, "the plug-in has no version text");
        return false;
    }
    // Anything longer than a version is not one; copied with that bound before the library goes.
    version.assign(raw, ::strnlen(raw, 32));
    return true;
}

// Maps each defined result code to its message key. 0 gives an empty key, and every code not
// listed, negative ones included, falls to the default.
const char* PluginResultMessageKey(int code) {
    switch (code) {
    case qmPluginOk:
        return "";
    case qmPluginLoginRefused:
        return "IDS_INVALID_USER";
    case qmPluginWrongRouter:
        return "IDS_SELECT_ROUTER";
    case qmPluginTableUnreadable:
        return "IDS_GETDATA_ERROR";
    case qmPluginDataFormat:
        return "IDS_DATA_ERROR";
    case qmPluginProgramError:
        return "IDS_PROGRAM_ERROR";
    case qmPluginParameterError:
        return "IDS_PARAMETER_ERROR";
    default:
        return "IDS_GETROUTER_ERROR"; // 5 and every code above 7
    }
}

} // namespace qm::router
