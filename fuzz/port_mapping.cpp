// The port-mapping document: the router's table as a plug-in reads it (XML declared in the Chinese
// code page), the request made from it and the check of the router's answer, and the router plug-in's
// own reader of a request. The first byte chooses.

#include "FuzzInput.h"
#include "router/PortMapping.h"
#include "router/plugins/UpnpIgdDocument.h"
#include "shell/CodePage.h"

using namespace qm;

namespace {

void CheckRow(const router::TMappingRow& row) {
    for (const std::string* t : {&row.name, &row.ip, &row.protocol, &row.status, &row.orderId})
        QM_FUZZ_CHECK(cp::IsValidUtf8(*t));
}

// The router's table, merged with one wanted mapping into a request; the request must read back as a
// table, and a router that echoes it must pass the check.
void Table(std::string_view document) {
    router::TPortMapping m;
    if (!m.ParseRouterReply(document)) {
        QM_FUZZ_CHECK(m.dsRouter.empty());
        return;
    }
    for (const router::TMappingRow& row : m.dsRouter)
        CheckRow(row);
    QM_FUZZ_CHECK(m.AddWantedMapping("192.168.1.20", "80", "TCP"));
    if (m.CheckConflicts()) m.MarkConflictsForDeletion();
    m.AppendWantedToRouter();
    const std::string request = m.BuildRequestXml();
    if (request.empty()) return; // a text without a form in the code page
    router::TPortMapping again;
    QM_FUZZ_CHECK(again.ParseRouterReply(request));
    QM_FUZZ_CHECK(again.dsRouter.size() == m.dsRouter.size());
    QM_FUZZ_CHECK(router::VerifySetResult(request, request));
    const upnp::TRequest asked = upnp::ParseRequest(request);
    QM_FUZZ_CHECK(asked.code == 0 || asked.code == 7);
}

void PluginRequest(std::string_view document) {
    const upnp::TRequest request = upnp::ParseRequest(document);
    QM_FUZZ_CHECK(request.code == 0 || request.code == 4 || request.code == 7);
    for (const upnp::TAction& a : request.actions) {
        QM_FUZZ_CHECK(a.description.size() <= upnp::kMaxDescriptionBytes && cp::IsValidUtf8(a.description));
        QM_FUZZ_CHECK(a.description.find_first_of("<>&\"'") == std::string::npos);
        if (a.kind == upnp::TActionKind::Add) QM_FUZZ_CHECK(!a.protocols.empty() && upnp::IsDottedIPv4(a.ip));
    }
}

void Texts(std::string_view text) {
    QM_FUZZ_CHECK(cp::IsValidUtf8(upnp::GbToUtf8(text)));
    const std::string safe = upnp::SafeDescription(text);
    QM_FUZZ_CHECK(safe.size() <= upnp::kMaxDescriptionBytes);
    if (cp::IsValidUtf8(text)) {
        QM_FUZZ_CHECK(cp::IsValidUtf8(safe));
        QM_FUZZ_CHECK(cp::IsValidUtf8(router::CutChars(text, text.size() / 2)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::TPick pick = fuzz::Pick({data, size}, 4);
    const std::string_view text = fuzz::AsText(pick.rest);
    switch (pick.which) {
    case 0:
        Table(text);
        break;
    case 1: { // the request sent and the router's answer, split at the first 0 byte
        const std::size_t cut = text.find('\0');
        if (cut != std::string_view::npos)
            (void)router::VerifySetResult(text.substr(0, cut), text.substr(cut + 1));
        break;
    }
    case 2:
        PluginRequest(text);
        break;
    default:
        Texts(text);
        break;
    }
    return 0;
}
