/*
 * Carries out the plug-in's two exports against any TIgdPort. RunGetPortForward opens the router,
 * reads its table with ReadMappings and hands the table document out through DeliverDocument.
 * RunSetPortForward parses the request from the same buffer, applies it with ApplyActions, rereads
 * the table and writes the new document over the request. The opener is called only after the
 * arguments, and for a set the request too, have passed their checks. ApplyActions logs each
 * change in a TUndo list so that one refusal rolls back every earlier change.
 */
#include "router/plugins/UpnpIgdExchange.h"

#include "router/PluginAbi.h"

#include <cstring>

namespace qm::upnp {

namespace {

// One change made to the router, and how to take it back.
struct TUndo {
    // True holds the mapping as it stood before a removal or an overwriting addition, which Undo
    // adds back; false holds a new mapping, which Undo deletes by public port and protocol.
    bool restore = false; // put `mapping` back; otherwise delete what was added
    TPortMapping mapping;
};

void Undo(TIgdPort& router, const std::vector<TUndo>& done) {
    // Newest first: if port 80 TCP was removed and then re-added, the new mapping is deleted
    // before the old one is restored.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (it->restore)
            router.Add(it->mapping);
        else
            router.Delete(it->mapping.extPort, it->mapping.protocol);
    }
}

bool ValidBuffer(char** buffer) {
    return buffer != nullptr && *buffer != nullptr;
}

} // namespace

bool ReadMappings(TIgdPort& router, std::vector<TPortMapping>& out) {
    out.clear();
    for (int index = 0; index < kMaxTableEntries; ++index) {
        TPortMapping mapping;
        const int code = router.GetEntry(index, mapping);
        // A negative code fails the whole read; a positive one ends the table, so at most
        // kMaxTableEntries indexes are tried.
        if (code < 0) return false;
        if (code > 0) break; // routers end the table with a refusal (713 and others)
        out.push_back(std::move(mapping));
    }
    return true;
}

unsigned char ApplyActions(TIgdPort& router, const std::vector<TAction>& actions) {
    std::vector<TUndo> done;
    auto refuse = [&] {
        Undo(router, done);
        return static_cast<unsigned char>(qmPluginOtherFailure);
    };

    for (const auto& action : actions) {
        if (action.kind != TActionKind::Remove) continue;
        for (const auto& protocol : action.protocols) {
            TPortMapping current;
            const int found = router.GetSpecific(action.pubPort, protocol, current);
            // A negative result means the router could not be asked, so the check cannot be
            // trusted.
            if (found < 0) return refuse();
            if (found > 0) continue; // already gone
            // The table may have changed since the program read it: never take a port from
            // another device than the one the request gives it up for.
            if (!action.ip.empty() && current.client != action.ip) return refuse();
            // The restore record carries exactly the key that was deleted, whatever the lookup
            // filled in.
            current.extPort = action.pubPort;
            current.protocol = protocol;
            if (router.Delete(action.pubPort, protocol) != 0) return refuse();
            done.push_back({true, current});
        }
    }

    for (const auto& action : actions) {
        if (action.kind != TActionKind::Add) continue;
        for (const auto& protocol : action.protocols) {
            TPortMapping mapping;
            mapping.extPort = action.pubPort;
            mapping.protocol = protocol;
            mapping.client = action.ip;
            mapping.intPort = action.priPort;
            mapping.description = action.description;
            TPortMapping before;
            // Any nonzero result counts as no prior mapping, so undo deletes instead of restoring.
            const bool existed = router.GetSpecific(action.pubPort, protocol, before) == 0;
            if (router.Add(mapping) != 0) return refuse();
            if (existed) {
                before.extPort = action.pubPort;
                before.protocol = protocol;
                done.push_back({true, before});
            } else {
                done.push_back({false, mapping});
            }
        }
    }
    return qmPluginOk;
}

void DeliverDocument(char** buffer, const std::string& document) {
    // Strict comparison keeps room for the NUL: a document of QM_PLUGIN_BUFFER_SIZE-1 bytes copies
    // QM_PLUGIN_BUFFER_SIZE bytes.
    if (document.size() < QM_PLUGIN_BUFFER_SIZE) {
        std::memcpy(*buffer, document.c_str(), document.size() + 1);
        return;
    }
    // Static storage outlives the call; the next oversized document overwrites it.
    static std::string own;
    own = document;
    *buffer = own.data();
}

unsigned char RunGetPortForward(const char* routerIp, char** buffer, const TIgdOpener& open) {
    if (routerIp == nullptr || !ValidBuffer(buffer) || !IsRouterAddress(routerIp))
        return qmPluginParameterError;
    const auto router = open(routerIp);
    std::vector<TPortMapping> mappings;
    if (!router || !ReadMappings(*router, mappings)) return qmPluginTableUnreadable;
    DeliverDocument(buffer, BuildTableDocument(TableFromMappings(mappings)));
    return qmPluginOk;
}

unsigned char RunSetPortForward(const char* routerIp, char** buffer, const TIgdOpener& open) {
    if (routerIp == nullptr || !ValidBuffer(buffer) || !IsRouterAddress(routerIp))
        return qmPluginParameterError;
    // The program's area is zero-filled, but a request that fills it leaves no NUL: read no further.
    const TRequest request = ParseRequest(std::string_view(*buffer, strnlen(*buffer, QM_PLUGIN_BUFFER_SIZE)));
    // Codes 4 and 7 return before the router is opened.
    if (request.code != 0) return request.code;
    const auto router = open(routerIp);
    if (!router) return qmPluginTableUnreadable;
    if (const auto code = ApplyActions(*router, request.actions); code != qmPluginOk) return code;
    std::vector<TPortMapping> mappings;
    if (!ReadMappings(*router, mappings)) return qmPluginTableUnreadable;
    DeliverDocument(buffer,
                    BuildTableDocument(TableFromMappings(mappings, BothProtocolKeys(request.actions))));
    return qmPluginOk;
}

} // namespace qm::upnp
