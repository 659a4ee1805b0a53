#pragma once
// What the UPnP IGD plug-in's two exports do, on any router that offers the four port-mapping
// actions below. The exports hand in the miniupnpc router; tests hand in a router of their own.

#include "router/plugins/UpnpIgdDocument.h"

#include <functional>
#include <memory>
#include <string>

namespace qm::upnp {

// The port-mapping actions of one router's WANIPConnection (or WANPPPConnection) service. Every
// call returns 0 on success, a UPnP error code (> 0) when the router refused, or a negative code
// when it could not be asked (no connection, no valid answer).
class TIgdPort {
  public:
    virtual ~TIgdPort() = default;
    // The index-th mapping (from 0); a refusal marks the end of the table.
    virtual int GetEntry(int index, TPortMapping& out) = 0;
    // The mapping on this public port and protocol; a refusal means there is none.
    virtual int GetSpecific(std::uint16_t extPort, const std::string& protocol, TPortMapping& out) = 0;
    virtual int Add(const TPortMapping& mapping) = 0;
    virtual int Delete(std::uint16_t extPort, const std::string& protocol) = 0;
};

// At most this many entries are read from a router, so a router that never ends its table still
// gets an answer.
inline constexpr int kMaxTableEntries = 512;

// The router's mappings in its order; false when the table cannot be read.
bool ReadMappings(TIgdPort& router, std::vector<TPortMapping>& out);

// Carries out the request's actions: every removal first (a port given up to the camera is freed
// before the camera's mapping is added), then the additions. A removal takes away only a mapping
// that still forwards to the address the request names. When the router refuses anything, what was
// changed so far is put back and the result is 5; otherwise 0.
unsigned char ApplyActions(TIgdPort& router, const std::vector<TAction>& actions);

// Opens the router at a dotted IPv4 address; none when no IGD is found there.
using TIgdOpener = std::function<std::unique_ptr<TIgdPort>(const std::string& routerIp)>;

// The two exports, given the opener. `buffer` is the export's fourth argument. Result codes: 0
// success, 3 no IGD at the address or its table unreadable, 4 a request that is not a port-mapping
// document, 5 a refused action, 7 a null or unusable router address, a null buffer or a request
// entry with values a router cannot take. Arguments and the request are checked before anything is
// sent to the router.
unsigned char RunGetPortForward(const char* routerIp, char** buffer, const TIgdOpener& open);
unsigned char RunSetPortForward(const char* routerIp, char** buffer, const TIgdOpener& open);

// Hands a document out through the export's buffer variable: into the program's area when it fits
// with its NUL, else into storage of the plug-in's own (valid until the next call or the unload)
// whose address replaces *buffer.
void DeliverDocument(char** buffer, const std::string& document);

} // namespace qm::upnp
