/*
 * Runs the wireless step for the current camera. Each showing scans for the networks the camera
 * sees, then loads its present wireless settings into the form; Apply writes the form and then
 * follows the camera through its restart. All exchanges share the one TAsyncWait, so only one runs
 * at a time. Work lambdas capture copies of the address, account and exchange clients, while
 * result lambdas come back to the page. generation_ rises on every show and hide, and Dropped
 * compares it with the value captured when an exchange started, so an answer from an earlier
 * showing only resets the state and starts any showing deferred behind it.
 */
#include "wizard/SetWifi.h"

#include "shell/StrResource.h"
#include "shell/ui/Async.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"
#include "wizard/Countdown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>

namespace qm {

using family::TOutcome;
using family::TWifiForm;

namespace {

// How long the camera is given to come back after a restart.
constexpr int kRestartSeconds = 60;

// User and password are trimmed here, so a blank around the account typed in the main window is
// never sent.
family::TAccount AccountOf(const TfrmMain& m) {
    return {m.CamUser.trimmed().toStdString(), m.CamPwd.trimmed().toStdString()};
}

// Identifies the camera by MAC, IP and HTTP port, built from the record's values at the moment the
// exchange starts.
family::TCameraAddress AddressOf(const TDevInfo& cam) {
    return {cam.Mac, cam.IP, cam.HttpPort};
}

// The window's long-lived clients; the wait's cancel flag is added on the worker.
family::TExchange ExchangeOf(TfrmMain& m) {
    family::TExchange exchange;
    exchange.cgi = &m.Cgi();
    exchange.ctp = &m.CtpPool();
    return exchange;
}

// Worker results carry their outcome together with the data; a default-built result reads as no
// connection.
struct TScanned {
    TOutcome outcome = TOutcome::NoConnection;
    family::TWifiNetworks networks;
};

struct TLoaded {
    TOutcome outcome = TOutcome::NoConnection;
    std::optional<family::TWifiShown> shown;
};

} // namespace

// ---- Exchanges -------------------------------------------------------------------------------------

void TfrmEsy_SetWIFI::Report(TOutcome outcome, bool write) {
    switch (outcome) {
    case TOutcome::Done:
    case TOutcome::NotOffered:
    case TOutcome::Cancelled:
        return;
    case TOutcome::UnsafeAccount:
        Message("IDS_WIFI_UNSAFEACCOUNT", "IDS_ERROR", mbIconError);
        return;
    case TOutcome::Account:
        Message("IDS_ERRACCESS", "IDS_ERROR", mbIconError);
        return;
    case TOutcome::Refused:
        if (write) {
            Message("IDS_WIFI_WRITEFAILED", "IDS_ERROR", mbIconError);
            return;
        }
        break;
    case TOutcome::NoConnection:
        break;
    }
    Message("IDS_CANTCONNECT", "IDS_ERROR", mbIconError);
}

bool TfrmEsy_SetWIFI::Exchanging() const {
    return wait_->Running();
}

// Returns false for an answer from the current showing. Otherwise the answer belongs to an earlier
// showing: the state goes back to Idle because the wait has now ended, and a showing that
// RunShowing deferred behind this exchange starts here. The caller then ignores the answer.
bool TfrmEsy_SetWIFI::Dropped(int generation) {
    if (generation == generation_) return false;
    SetState(State::Idle);
    if (showPending_) {
        showPending_ = false;
        RunShowing();
    }
    return true;
}

// ---- Showing ------------------------------------------------------------------------------------------

void TfrmEsy_SetWIFI::OnShow() {
    // The rise in generation_ makes the answer of any exchange still running from before this
    // showing be dropped.
    ++generation_;
    const TDevInfo* cam = Main()->CurrentCamera();
    family_ = &family::FamilyOf(cam ? cam->Family : dfNone);
    fields_ = family_->WifiFields();
    ClearList();
    ResetForm();
    const QString intro = QString::fromStdString(GetLangText("Form_frmEsy_SetWIFI", "lblOK.Caption"));
    if (!intro.isEmpty()) lblOK->setText(intro);
    Label1->setVisible(fields_.wirelessSwitch);
    chkUseWiFi->setVisible(fields_.wirelessSwitch);
    edtSSID->setReadOnly(fields_.ssidFromList);
    // Scanning follows whether the family offers wireless at all; Apply stays off until a showing
    // has finished.
    scanAllowed_ = fields_.offered;
    applyAllowed_ = false;
    UpdateButtons();
    showTimer_->start(); // the page is on screen before the camera is asked
}

void TfrmEsy_SetWIFI::OnHide() {
    ++generation_;
    showTimer_->stop();
    // Clearing showPending_ keeps a dropped answer from starting a showing on a page that is no
    // longer shown.
    showPending_ = false;
    // Not joined here: the exchange ends at its next safe point and its answer is dropped.
    wait_->Cancel();
    scanAllowed_ = false;
    applyAllowed_ = false;
    UpdateButtons();
}

void TfrmEsy_SetWIFI::RunShowing() {
    // An exchange of an earlier showing is still ending: this one starts after it.
    if (wait_->Running()) {
        showPending_ = true;
        return;
    }
    // StartScan refuses when there is no current camera or the wait is busy; the showing then
    // finishes with an empty form.
    if (!StartScan(true)) FinishShowing(false);
}

void TfrmEsy_SetWIFI::FinishShowing(bool loaded) {
    // Without loaded settings, the SSID is cleared, security and mode go back to their first
    // entries, and securityByHand_ is off before SecurityRule runs.
    if (!loaded) {
        edtSSID->clear();
        cmbSecurity->setCurrentIndex(0);
        cmbMode->setCurrentIndex(0);
        securityByHand_ = false;
        SecurityRule();
    }
    // Apply is allowed only here, at the end of a showing, and only with a camera and a family
    // that offers wireless.
    applyAllowed_ = Main()->CurrentCamera() != nullptr && fields_.offered;
    UpdateButtons();
    ++showingsDone_;
}

// ---- Scan and load --------------------------------------------------------------------------------------

bool TfrmEsy_SetWIFI::Scan() {
    // A scan the user asks for is refused while any exchange is under way. Unlike a showing's
    // scan, it does not go on to load the settings.
    return state_ == State::Idle && StartScan(false);
}

bool TfrmEsy_SetWIFI::StartScan(bool showing) {
    const TDevInfo* found = Main()->CurrentCamera();
    if (!found || wait_->Running()) return false;
    const family::TCameraFamily& fam = family::FamilyOf(*found);
    const int generation = generation_;
    auto work = [&fam, address = AddressOf(*found), account = AccountOf(*Main()),
                 exchange = ExchangeOf(*Main())](const TCancelFlag& cancel) mutable {
        exchange.cancel = &cancel;
        TScanned r;
        r.outcome = fam.ScanWifi(address, account, r.networks, exchange);
        return r;
    };
    // The MAC of the scanned camera is carried to the result, so the list can later be tied to
    // that camera.
    auto done = [this, generation, mac = found->Mac, showing](TScanned r) {
        if (!Dropped(generation)) ShowScan(mac, r.outcome, std::move(r.networks), showing);
    };
    // The old list is cleared before the scan starts, so a failed scan leaves an empty list.
    ClearList();
    wait_->Start(std::move(work), std::move(done));
    SetState(State::Scanning);
    return true;
}

void TfrmEsy_SetWIFI::ShowScan(const std::string& mac, TOutcome outcome, family::TWifiNetworks networks,
                               bool showing) {
    SetState(State::Idle);
    // scanMac_ records whose networks the list holds; Apply accepts a picked name only when this
    // matches the camera being written.
    scanMac_ = mac;
    for (family::TWiFi& ap : networks)
        AddNetwork(std::move(ap));
    const int generation = generation_;
    Report(outcome, false);
    // The page may have been left while the message was up.
    if (!showing || generation != generation_) return;
    // A camera that did not answer the scan (or refused the account) was reported already.
    const bool unreachable = outcome != TOutcome::Done && outcome != TOutcome::Refused;
    // For example, a scan that ended with NoConnection finishes the showing with an empty form and
    // no load. A scan that ended with Refused is reported but still tries the load.
    if (unreachable || !StartLoad()) FinishShowing(false);
}

bool TfrmEsy_SetWIFI::StartLoad() {
    const TDevInfo* found = Main()->CurrentCamera();
    if (!found || wait_->Running()) return false;
    const family::TCameraFamily& fam = family::FamilyOf(*found);
    const int generation = generation_;
    // The load gets a copy of the current list, and the index it reports as Listed becomes
    // selected_.
    auto work = [&fam, address = AddressOf(*found), account = AccountOf(*Main()), scanned = networks_,
                 exchange = ExchangeOf(*Main())](const TCancelFlag& cancel) mutable {
        exchange.cancel = &cancel;
        TLoaded r;
        r.outcome = fam.LoadWifi(address, account, scanned, r.shown, exchange);
        return r;
    };
    auto done = [this, generation](TLoaded r) {
        if (Dropped(generation)) return;
        // Dropped resets the state only for a stale answer; for a current one the state is reset
        // here, before the form is filled.
        SetState(State::Idle);
        const bool loaded = ShowLoaded(r.outcome, r.shown);
        if (generation == generation_) FinishShowing(loaded); // not when left while a message was up
    };
    wait_->Start(std::move(work), std::move(done));
    SetState(State::Loading);
    return true;
}

// Returns true only when the whole form was filled, so FinishShowing keeps it. False makes
// FinishShowing reset the SSID, security and mode.
bool TfrmEsy_SetWIFI::ShowLoaded(TOutcome outcome, const std::optional<family::TWifiShown>& shown) {
    Report(outcome, false);
    if (outcome != TOutcome::Done || !shown) return false;
    const TWifiForm& f = shown->Form;
    selected_ = shown->Listed;
    chkUseWiFi->setChecked(f.Enable);
    if (fields_.wirelessSwitch)
        UseWiFiClicked();
    else
        cmbSecurity->setEnabled(true); // the page turns the camera's wireless on when it writes
    // When the camera reported only its switch, this returns false after the checkbox is set, so
    // the rest of the form is reset rather than filled.
    if (shown->SwitchOnly) return false;
    edtSSID->setText(QString::fromStdString(f.Ssid));
    edtShareKey->setText(QString::fromStdString(f.WpaPsk));
    cmbSecurity->setCurrentIndex(f.Security);
    cmbMode->setCurrentIndex(f.Mode);
    cmbAuthMode->setCurrentIndex(f.AuthType);
    chkHex->setCurrentIndex(f.KeyFormat);
    cmbSelKey->setCurrentIndex(f.DefKey);
    // All four key edits and their bit boxes are filled in index order from Keys and KeyBits.
    for (std::size_t i = 0; i < 4; ++i) {
        edtKey[i]->setText(QString::fromStdString(f.Keys[i]));
        cmbHex[i]->setCurrentIndex(f.KeyBits[i]);
    }
    // A negative Security or Mode from the camera sets securityByHand_ before SecurityRule runs.
    securityByHand_ = f.Security < 0 || f.Mode < 0;
    SecurityRule();
    return true;
}

// ---- Apply ------------------------------------------------------------------------------------------------

void TfrmEsy_SetWIFI::Apply() {
    const TDevInfo* found = Main()->CurrentCamera();
    // Apply does nothing when there is no camera, or while any exchange or restart wait is under
    // way.
    if (!found || state_ != State::Idle || wait_->Running()) return;
    const TDevInfo cam = *found;
    // The family and field set are taken again from the camera being written, not kept from the
    // showing, so the checks below match that camera.
    family_ = &family::FamilyOf(cam);
    fields_ = family_->WifiFields();
    TWifiForm form = ReadForm();
    // When CheckForm returns false, Apply stops here and nothing is sent.
    if (!CheckForm(form)) return;
    if (!form.Enable) {
        // Wireless off: the camera keeps these values but does not use them.
        form.Security = std::max(form.Security, 0);
        form.Mode = std::max(form.Mode, 0);
    }
    // A name that comes from the list is that of a network this camera saw in its latest scan, picked
    // there: the security written is the one the scan gave it.
    const bool picked = selected_ >= 0 && selected_ < static_cast<int>(networks_.size()) &&
                        scanMac_ == cam.Mac &&
                        networks_[static_cast<std::size_t>(selected_)].SSID == form.Ssid;
    // A family that takes the SSID only from the list refuses a name that was typed, or left over
    // from another camera's scan.
    if (fields_.ssidFromList && !picked) {
        Message("IDS_WIFI_PICKNETWORK", "IDS_ERROR", mbIconError);
        return;
    }
    StartWrite(cam, form);
}

void TfrmEsy_SetWIFI::StartWrite(const TDevInfo& cam, const TWifiForm& form) {
    const family::TCameraFamily& fam = *family_;
    const int generation = generation_;
    auto work = [&fam, address = AddressOf(cam), account = AccountOf(*Main()), form,
                 exchange = ExchangeOf(*Main())](const TCancelFlag& cancel) mutable {
        exchange.cancel = &cancel;
        return fam.WriteWifi(address, account, form, exchange);
    };
    // Only a write the camera took leads to the restart wait. Any other outcome is reported with
    // write set, so Refused reads as a failed write.
    auto done = [this, generation](TOutcome outcome) {
        if (Dropped(generation)) return;
        SetState(State::Idle);
        if (outcome == TOutcome::Done) return WaitForCamera();
        Report(outcome, true); // a failed restart request reads "cannot connect"
    };
    // The state becomes Writing only when the wait actually started.
    if (wait_->Start(std::move(work), std::move(done))) SetState(State::Writing);
}

// ---- Waiting for the camera -----------------------------------------------------------------------

void TfrmEsy_SetWIFI::WaitForCamera() {
    TfrmMain& m = *Main();
    // The selection's MAC and IP are copied once and used for both countdowns.
    const QString mac = m.SelMac, ip = m.SelIP;
    // restartWait returns only when the countdown ends, and Waiting covers that time, so Apply
    // stays refused meanwhile.
    SetState(State::Waiting);
    const int first = restartWait(kRestartSeconds, mac, ip, Tr("IDS_REMOVELAN"));
    SetState(State::Idle);
    switch (first) {
    // The question defaults to its second button, so only a user who confirms the cable was out
    // gets the success text.
    case TfrmCountdown::crFound:
        // Found again proves the wireless connection only when the cable was out meanwhile.
        if (Message("IDS_WIFI_ASKUNPLUGGED", "IDS_CONFIRM", mbYesNo | mbIconQuestion | mbDefButton2) == idYes)
            lblOK->setText(Tr("IDS_SETWIFIOK"));
        else
            lblOK->setText(Tr("IDS_WIFI_NOTTESTED"));
        return;
    case TfrmCountdown::crCancelled:
        m.ShowPage("TfrmEsy_DevList");
        return;
    // Any other first result, such as a timeout, leads to the offer of a second try.
    default:
        break;
    }
    // Any answer but Yes leaves the page as it is.
    if (Message("IDS_SETWIFIFAIL", "IDS_ERROR", mbYesNo | mbIconError) != idYes) return;
    SetState(State::Waiting);
    const int second = restartWait(kRestartSeconds, mac, ip, Tr("IDS_PLUGLAN"));
    SetState(State::Idle);
    // A second countdown that ends in neither found nor timed out shows nothing.
    if (second == TfrmCountdown::crFound)
        lblOK->setText(Tr("IDS_WIFI_FOUNDCABLE")); // back over the cable: it did not join the network
    else if (second == TfrmCountdown::crTimedOut)
        Message("IDS_NOFOUND", "IDS_WARNING", mbOk | mbIconWarning);
}

// Back always leads to the IP step and Next to the DDNS check, whatever the state.
bool TfrmEsy_SetWIFI::GoBack() {
    Main()->ShowPage("TfrmEsy_SetIP");
    return true;
}

bool TfrmEsy_SetWIFI::GoNext() {
    Main()->ShowPage("TfrmEsy_ChkDDNS");
    return true;
}

TfrmPageBase* NewSetWifiPage(TfrmMain* main) {
    return new TfrmEsy_SetWIFI(main);
}

} // namespace qm
