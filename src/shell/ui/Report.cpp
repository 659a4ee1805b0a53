/*
 * Turns a camera settings outcome into a translated sentence, and opens an address in the web
 * browser, showing an error box when that fails. Both take their texts through Tr, so they follow
 * the installed language.
 */
#include "shell/ui/Report.h"

#include "shell/ui/Translate.h"

#include <QDesktopServices>

namespace qm {

QString SettingsOutcomeText(family::TOutcome outcome) {
    switch (outcome) {
    case family::TOutcome::Done:
        return {};
    case family::TOutcome::NotOffered:
        return Tr("IDS_SET_NOTOFFERED");
    case family::TOutcome::NoConnection:
        return Tr("IDS_SET_NOANSWER");
    case family::TOutcome::Account:
        return Tr("IDS_SET_ACCOUNT");
    case family::TOutcome::UnsafeAccount:
        return Tr("IDS_SET_UNSAFEACCOUNT");
    case family::TOutcome::Refused:
        return Tr("IDS_SET_REFUSED");
    case family::TOutcome::Cancelled:
        return Tr("IDS_SET_CANCELLED");
    }
    // Reached only for a value outside the listed cases, which is reported as a refusal.
    return Tr("IDS_SET_REFUSED");
}

bool OpenInBrowser(const QString& url, QWidget* parent, const std::function<bool(const QUrl&)>& open) {
    const QUrl target(url);
    const bool opened = open ? open(target) : QDesktopServices::openUrl(target);
    // Every "%s" in the language text is replaced by the address.
    if (!opened) MessageBoxText(Tr("IDS_NOBROWSER").replace("%s", url), Tr("IDS_ERROR"), mbIconError, parent);
    return opened;
}

} // namespace qm
