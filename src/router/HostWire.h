#pragma once
// The exchange between the program and the plug-in host ("quillmoor-plugin-host") over the host's
// descriptor 3, one end of a UNIX stream socket pair. One request, one reply, then the host ends.
//
// Integers are 32-bit unsigned, little-endian; a text is its length followed by its bytes (no NUL).
//
//   request:  "QMH1"  op  flags  library  routerIp  user  password  document  writable
//   reply:    "QMH1"  status  code  document  why  sandbox
//
// op: 0 GetPortForward, 1 SetPortForward, 2 GetPluginVersion. flags: bit 0 the router address and
// bit 1 the password are passed to the plug-in as null pointers. writable: paths, one per line, the
// plug-in may also read and write (tests only; empty in the program).
// status 0: the export was called and code is its result code, document its answer (the version text
// for op 2). status 1: the host could not call the plug-in or refused its answer (code is then 6); why
// says which. sandbox names the restrictions the host applied (for example "landlock:6 seccomp").
//
// A text longer than kMaxWireText makes the frame invalid.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::router::wire {

inline constexpr std::size_t kMaxWireText = 17u * 1024 * 1024;

enum class TOp : std::uint32_t { Get = 0, Set = 1, Version = 2 };

struct TRequest {
    TOp op = TOp::Get;
    bool nullRouterIp = false;
    bool nullPassword = false;
    std::string library, routerIp, user, password, document, writable;
};

struct TReply {
    std::uint32_t status = 0; // 0 called, 1 not called or answer refused
    std::uint32_t code = 0;
    std::string document, why, sandbox;
};

std::string Encode(const TRequest& request);
std::string Encode(const TReply& reply);

// Decoding a frame that may still be growing: Incomplete until all of it arrived, Invalid when the
// bytes can never become a frame (wrong magic, an unknown op, a text over the bound).
enum class TDecode { Complete, Incomplete, Invalid };
TDecode Decode(std::string_view bytes, TRequest& out);
TDecode Decode(std::string_view bytes, TReply& out);

} // namespace qm::router::wire
