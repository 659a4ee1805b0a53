#include "advanced/ApplySettings.h"

#include "discovery/DiscoveryManager.h"
#include "families/Family.h"
#include "shell/ui/Async.h"
#include "shell/ui/MainWindow.h"
#include "wizard/AuthInput.h"

#include <QPointer>

namespace qm {

namespace {

// The clients the program keeps, for an exchange that starts now (taken on the window's thread).
family::TExchange ExchangeFor(TfrmMain& main, const TDevInfo& camera) {
    family::TExchange x;
    x.cgi = &main.Cgi();
    x.ctp = &main.CtpPool();
    if (TDiscoveryManager* mgr = main.Discovery()) {
        x.discovery = mgr;
        x.links = mgr->LinksFor(camera);
        x.vendorLib = mgr->VendorLib();
    }
    return x;
}

family::TAccount WizardAccount(const TfrmMain& main) {
    return {main.CamUser.trimmed().toStdString(), main.CamPwd.trimmed().toStdString()};
}

} // namespace

void ApplyDeviceSettings(TfrmMain& main, const TDevInfo& found, const TDevInfo& next, bool askLogin,
                         TAsyncWait& wait, TSettingsSent done) {
    const family::TCameraFamily& fam = family::FamilyOf(found);
    if (!fam.WizardWritesNetwork()) return done(family::TOutcome::NotOffered);
    if (!askLogin || !fam.ChecksAccountFirst())
        return SendDeviceSettings(main, found, next, WizardAccount(main), wait, done);

    // The account is tried at the camera's current address first. A camera the computer cannot reach
    // there (it sits outside the computer's network, which is why it is being set) cannot be asked:
    // the setting then goes out with the remembered account and the camera's own answer decides.
    family::TExchange x = ExchangeFor(main, found);
    const family::TCameraAddress at{found.Mac, found.IP, found.HttpPort};
    const family::TAccount account = WizardAccount(main);
    QPointer<TfrmMain> guard(&main);
    const bool started = wait.Start(
        [&fam, x, at, account](const TCancelFlag& cancel) mutable {
            x.cancel = &cancel;
            return fam.CheckAccount(at, account, x);
        },
        [guard, found, next, &wait, done](family::TOutcome outcome) {
            if (!guard || outcome == family::TOutcome::Cancelled) return done(family::TOutcome::Cancelled);
            if (outcome == family::TOutcome::Done || outcome == family::TOutcome::NoConnection)
                return SendDeviceSettings(*guard, found, next, WizardAccount(*guard), wait, done);
            // Refused: the login dialog asks for another account.
            QPointer<TAsyncWait> waitGuard(&wait);
            ConfirmCameraAccount(*guard, found, [guard, waitGuard, found, next, done](bool accepted) {
                if (!accepted || !guard || !waitGuard) return done(family::TOutcome::Cancelled);
                SendDeviceSettings(*guard, found, next, WizardAccount(*guard), *waitGuard, done);
            });
        });
    if (!started) done(family::TOutcome::Cancelled);
}

void SendDeviceSettings(TfrmMain& main, const TDevInfo& found, const TDevInfo& nextIn,
                        const family::TAccount& account, TAsyncWait& wait, TSettingsSent done) {
    if (!main.Discovery()) return done(family::TOutcome::NotOffered);
    TDevInfo next = nextIn;
    next.Dns1 = "8.8.8.8";
    next.Dns2 = "208.67.222.222";
    const family::TCameraFamily& fam = family::FamilyOf(found);
    family::TExchange x = ExchangeFor(main, found);
    const bool started = wait.Start(
        [&fam, x, found, next, account](const TCancelFlag& cancel) mutable {
            x.cancel = &cancel;
            return fam.WriteNetwork(found, next, account, x);
        },
        done);
    if (!started) done(family::TOutcome::Cancelled);
}

} // namespace qm
