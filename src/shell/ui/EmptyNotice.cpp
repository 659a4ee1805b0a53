/*
 * Chooses the notice over an empty camera list from discovery's account of the silence; the
 * window's own text is kept whenever discovery is absent, stopped or still undecided.
 */
#include "shell/ui/EmptyNotice.h"

#include "discovery/DiscoveryManager.h"
#include "shell/ui/Translate.h"

#include <QStringList>

namespace qm {

QString EmptyListNotice(const TDiscoveryManager* discovery, const QString& plain) {
    if (!discovery || discovery->GetState() != TDiscoveryManager::State::Running) return plain;
    switch (discovery->WhyEmpty()) {
    case TSilence::NoAdapter:
        return Tr("IDS_NOCAM_NOADAPTER");
    case TSilence::NothingReturns: {
        QStringList ports;
        for (std::uint16_t p : discovery->AnswerPorts())
            ports << QString::number(p);
        // Each "%s" becomes the answer ports joined by ", ", so ports 3702 and 5000 give "3702,
        // 5000".
        return Tr("IDS_NOCAM_FIREWALL").replace("%s", ports.join(", "));
    }
    case TSilence::Searching:
    case TSilence::NoCamera:
        break;
    }
    return plain;
}

} // namespace qm
