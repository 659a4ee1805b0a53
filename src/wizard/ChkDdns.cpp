/*
 * Checks whether a camera is registered with the maker's DDNS service on a worker thread and shows
 * the result on wizard step 6. Run picks the first stage by the family's DDNS source: the settings
 * discovery recorded, settings read from the camera, or the camera's own DDNS client state. The
 * first two then ask the service about the account's registration. Lines reach the page through
 * TCheckRunner postings that Deliver turns into the log, and Ended sets the final state. The page
 * keeps its checks in TPageChecks: it detaches older ones on each show or redetect and ends all of
 * them when it is destroyed.
 */
#include "wizard/ChkDdns.h"

#include "discovery/CgiCamera.h"
#include "discovery/CtpSession.h"
#include "families/Family.h"
#include "protocols/HttpFetch.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Translate.h"
#include "wizard/Countdown.h"
#include "wizard/SetDdns.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <utility>

namespace qm {

namespace {

constexpr int kProbeTimeoutMs = 5000;
// Seconds the restart countdown waits for the camera to reappear after Modify has written new DDNS
// settings.
constexpr int kRestartSeconds = 40;

} // namespace

// ---- The check ------------------------------------------------------------------------------------

TCheckDDNSThread::TCheckDDNSThread(TDdnsCheckJob job, cgi::TCgiCamera& cgi, ctp::TCtpPool& ctp,
                                   TDdnsServiceFactory service, Poster post, Finisher done)
    : job_(std::move(job)), cgi_(cgi), ctp_(ctp), service_(std::move(service)),
      runner_(std::move(post), std::move(done)) {
    // An empty factory falls back to asking the named host directly, so callers may pass none.
    if (!service_) service_ = [](const std::string& host) { return ddns::TDdnsService(host); };
}

bool TCheckDDNSThread::Run() {
    const TDevInfo& cam = job_.Camera;
    const family::TCameraFamily& fam = family::FamilyOf(cam);
    const family::TAccount account{job_.CamUser, job_.CamPwd};
    family::TExchange x;
    x.cgi = &cgi_;
    x.ctp = &ctp_;
    // The exchange's cancel is the runner's flag, so Detach makes the family's requests to the
    // camera end at once.
    x.cancel = &runner_.Cancel();
    switch (fam.DdnsSource()) {
    case family::TDdnsSource::Record:
        // Record: stage 2 runs straight on the DDNS settings discovery found, and the camera is
        // not asked.
        return CheckRegistration(cam.DdnsServer, cam.DdnsUser, cam.DdnsPassword);
    case family::TDdnsSource::CameraSettings: {
        Post(psAppend, Tr("IDS_CHECKDDNS_GETCONFIG"));
        // On a fault the fault's text is appended below the "getting config" line, which stays
        // unreplaced, and the check fails.
        const family::TDdnsAccount ddns = fam.ReadDdnsAccount(cam, job_.LanUrl, account, x);
        if (ddns.fault != family::TDdnsFault::None) {
            Post(psAppend, Tr(FaultKey(ddns.fault)));
            return false;
        }
        // psReplace rewrites the "getting config" line in place with its success suffix.
        Post(psReplace, Tr("IDS_CHECKDDNS_GETCONFIG") + Tr("IDS_CHECKDDNS_GETCONFIG_SUCC"));
        // A detach during stage 1 ends the check here, before the service is contacted.
        return !Detached() && CheckRegistration(ddns.host, ddns.user, ddns.password);
    }
    case family::TDdnsSource::CameraState:
        return CheckCameraState(fam, account, x);
    }
    return false;
}

// Each listed fault has its own message key; None and any fault not listed get the generic ERR6
// key.
const char* TCheckDDNSThread::FaultKey(family::TDdnsFault fault) {
    switch (fault) {
    case family::TDdnsFault::NoService:
        return "IDS_CHECKDDNS_GETCONFIG_ERR";
    case family::TDdnsFault::OtherService:
        return "IDS_CHECKDDNS_GETCONFIG_ERR2";
    case family::TDdnsFault::NoServer:
        return "IDS_CHECKDDNS_GETCONFIG_ERR3";
    case family::TDdnsFault::NoUser:
        return "IDS_CHECKDDNS_GETCONFIG_ERR4";
    case family::TDdnsFault::Refused:
        return "IDS_CHECKDDNS_GETCONFIG_ERR5";
    default:
        return "IDS_CHECKDDNS_GETCONFIG_ERR6";
    }
}

bool TCheckDDNSThread::CheckCameraState(const family::TCameraFamily& fam, const family::TAccount& account,
                                        family::TExchange& x) {
    Post(psAppend, Tr("IDS_CHECKING2"));
    const family::TDdnsState ddns = fam.ReadDdnsState(job_.Camera, account, x);
    // Returns before posting anything when the check was detached during the read.
    if (Detached()) return false;
    if (ddns.fault != family::TDdnsFault::None) {
        Post(psAppend, Tr(FaultKey(ddns.fault)));
        return false;
    }
    // State 0 ends the check with psSuccess; 1 and 4 are reported as an unreachable server, 3 as
    // not registered, and 2 or any other value as an unknown error.
    switch (ddns.state) {
    case 0:
        Post(psSuccess, Tr("IDS_CHECKDDNS2") + Tr("IDS_CHECKDDNS2_SUCC"));
        return true;
    case 1:
    case 4:
        Detail("IDS_CANNOTCONNECTSERVER");
        return false;
    case 3:
        Detail("IDS_NOREG");
        return false;
    default:
        Detail("IDS_UNKNOWERR");
        return false;
    }
}

bool TCheckDDNSThread::CheckRegistration(const std::string& host, const std::string& user,
                                         const std::string& password) {
    // The line is posted before the detach test; a detached runner drops it anyway.
    Post(psAppend, Tr("IDS_CHECKDDNS2"));
    if (Detached()) return false;
    // A service object is built for each check from the host the settings name.
    const ddns::TDdnsService service = service_(host);
    // Online ends the check with psSuccess; BadHost, NoAnswer, NoAccount and Unknown add detail
    // lines and fail; only Offline goes on to the account check.
    const ddns::TRegistration reg = service.RegistrationStatus(user);
    switch (reg.State) {
    case ddns::TRegistrationState::Online:
        Post(psSuccess, Tr("IDS_CHECKDDNS2") + Tr("IDS_CHECKDDNS2_SUCC"));
        return true;
    case ddns::TRegistrationState::BadHost:
        Detail("IDS_DDNS_BADHOST");
        return false;
    case ddns::TRegistrationState::NoAnswer:
        Detail("IDS_CANNOTCONNECTSERVER");
        return false;
    case ddns::TRegistrationState::NoAccount:
        Detail("IDS_NOID");
        Detail("IDS_CHECKDDNS2_ERR_DO");
        return false;
    case ddns::TRegistrationState::Unknown:
        Detail("IDS_UNKNOWERR");
        return false;
    case ddns::TRegistrationState::Offline:
        break;
    }
    // Known but not online: whether the camera's password is the account's tells why.
    if (Detached()) return false;
    // The second query tells why the account is offline; every answer adds detail lines and the
    // check fails. For example, Correct means the account and password match, so the camera itself
    // has not registered.
    switch (service.CheckAccount(user, password)) {
    case ddns::TAccountCheck::Correct:
        Detail("IDS_NOREG");
        Detail("IDS_CHECKDDNS2_ERR_DO2");
        break;
    case ddns::TAccountCheck::NoAccount:
        Detail("IDS_NOID");
        break;
    case ddns::TAccountCheck::WrongPassword:
        Detail("IDS_ERRPWD");
        break;
    case ddns::TAccountCheck::NoAnswer:
        Detail("IDS_CANNOTCONNECTSERVER");
        break;
    case ddns::TAccountCheck::BadHost:
        Detail("IDS_DDNS_BADHOST");
        break;
    case ddns::TAccountCheck::Unknown:
        Detail("IDS_UNKNOWERR");
        break;
    }
    return false;
}

// ---- The page -------------------------------------------------------------------------------------

TfrmEsy_ChkDDNS::TfrmEsy_ChkDDNS(TfrmMain* main) : TfrmPageBase(main, "frmEsy_ChkDDNS") {
    setWindowTitle("Step 6: Check DDNS");
    // The fields are read-only: they show the settings each check starts from, and only Modify
    // changes them.
    QFrame* Panel1 = AddWhitePanel();
    auto label = [&](const char* name, const QString& text, QRect r) {
        return Place<QLabel>(Panel1, name, r, text);
    };
    auto field = [&](const char* name, QRect r) {
        auto* e = Place<QLineEdit>(Panel1, name, r);
        e->setReadOnly(true);
        return e;
    };
    Label2 = label("Label2", "SN:", {20, 15, 70, 22});
    edDDNSID = field("edDDNSID", {90, 12, 200, 24});
    Label3 = label("Label3", "Server:", {320, 15, 70, 22});
    edDDNSServer = field("edDDNSServer", {390, 12, 238, 24});
    Label4 = label("Label4", "Check Information:", {20, 48, 300, 22});
    memResult = new QPlainTextEdit(Panel1);
    memResult->setObjectName("memResult");
    memResult->setGeometry(20, 72, 608, 206);
    memResult->setReadOnly(true);
    // Log lines do not wrap, and both scroll bars stay on, so long detail lines scroll sideways.
    memResult->setLineWrapMode(QPlainTextEdit::NoWrap);
    memResult->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memResult->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lblOK =
        label("lblOK", "DDNS auto-configuration succeeded! Click \"Next\" to continue.", {20, 284, 420, 56});
    lblOK->setWordWrap(true);

    spbChangeDDNS = new QPushButton("&Modify", Panel1);
    spbChangeDDNS->setObjectName("spbChangeDDNS");
    spbChangeDDNS->setFlat(true);
    spbChangeDDNS->setGeometry(448, 290, 85, 28);
    connect(spbChangeDDNS, &QPushButton::clicked, this, &TfrmEsy_ChkDDNS::Modify);
    spbCheck = new QPushButton("&Redetect", Panel1);
    spbCheck->setObjectName("spbCheck");
    spbCheck->setFlat(true);
    spbCheck->setGeometry(540, 290, 88, 28);
    connect(spbCheck, &QPushButton::clicked, this, &TfrmEsy_ChkDDNS::Redetect);

    TNavigation nav = AddNavigation(Panel1);
    btnPre = nav.btnPre;
    btnNext = nav.btnNext;

    // Default hooks: the real service, a modal exec of the settings dialog, the restart countdown
    // on the main window and a yes/no warning box.
    serviceFor = [](const std::string& host) { return ddns::TDdnsService(host); };
    runSettings = [](TfrmEsy_SetDDNS& dlg) { return dlg.exec(); };
    runCountdown = [this](int seconds, const QString& mac, const QString& ip) {
        return RestartCountdown(Main(), seconds, mac, ip);
    };
    askReturnToList = [this] {
        return ResMessageBox("IDS_NOFOUNDAFTERSET", "IDS_WARNING", mbYesNo | mbIconWarning, this) == idYes;
    };
}

TfrmEsy_ChkDDNS::~TfrmEsy_ChkDDNS() {
    // Every check ends before the page: none can post into it, nor use the window's camera clients,
    // afterwards.
    checks_.EndAll();
}

int TfrmEsy_ChkDDNS::RunningChecks() const {
    return checks_.Running();
}

void TfrmEsy_ChkDDNS::OnShow() {
    // A check of an earlier showing (maybe of another camera) posts no more.
    checks_.DetachAll();
    // Every showing starts from the "checking" text and Idle, whatever an earlier check left.
    lblOK->setText(Tr("IDS_CHECKING"));
    state_ = State::Idle;
    const TDevInfo* cam = Main()->CurrentCamera();
    // With no current camera the log is cleared, the label says the camera cannot be reached, the
    // state stays Idle and no check runs.
    if (!cam) {
        lines_.clear();
        ShowLog();
        lblOK->setText(Tr("IDS_CANTCONNECT"));
        return;
    }
    // Only MO_I cameras take DDNS settings from this page.
    spbChangeDDNS->setVisible(family::FamilyOf(*cam).WritesDdns());
    StartCheck(*cam);
}

void TfrmEsy_ChkDDNS::Redetect() {
    const TDevInfo* cam = Main()->CurrentCamera();
    if (!cam) return;
    // The earlier check is detached first, so none of its late lines reach the new log.
    checks_.DetachAll();
    lblOK->setText(Tr("IDS_CHECKING"));
    StartCheck(*cam);
}

void TfrmEsy_ChkDDNS::StartCheck(const TDevInfo& cam) {
    // The fields show the settings this check starts from.
    edDDNSID->setText(QString::fromStdString(cam.DdnsUser));
    edDDNSServer->setText(QString::fromStdString(cam.DdnsServer));
    lines_.clear();
    ShowLog();
    state_ = State::Checking;

    TfrmMain& m = *Main();
    // The job copies the camera record and the account when the check starts, so later changes in
    // the main window do not reach a running check.
    TDdnsCheckJob job{cam, TfrmMain::CameraLanUrl(cam).toStdString(), m.CamUser.toStdString(),
                      m.CamPwd.toStdString()};
    // The poster and finisher the check receives wrap Deliver and Ended and are tied to this page
    // through checks_.
    auto [post, done] = checks_.Receivers(
        this, [this](int state, const QString& text) { Deliver(state, text); },
        [this](bool success) { Ended(success); });
    checks_.Start(
        std::make_unique<TCheckDDNSThread>(std::move(job), m.Cgi(), m.CtpPool(), serviceFor, post, done));
}

void TfrmEsy_ChkDDNS::Deliver(int state, const QString& text) {
    // psAppend adds a line; psReplace and psSuccess overwrite the last one, or add one when the
    // log is empty. For example, "Getting config" and then a psReplace leave a single line with
    // the success suffix.
    if (state == TCheckDDNSThread::psAppend || lines_.isEmpty())
        lines_.append(text);
    else
        lines_.last() = text;
    ShowLog();
    // Only psSuccess sets the "continue" text; a failed end sets its own text in Ended.
    if (state == TCheckDDNSThread::psSuccess) lblOK->setText(Tr("IDS_CONTINUESET"));
}

void TfrmEsy_ChkDDNS::Ended(bool success) {
    state_ = success ? State::Succeeded : State::Failed;
    // The label no longer says "Checking" once the check has ended without success.
    if (!success) lblOK->setText(Tr("IDS_DDNS_CHECKFAILED"));
}

void TfrmEsy_ChkDDNS::ShowLog() {
    // Texts of the language files break their lines with CR LF.
    memResult->setPlainText(lines_.join('\n').replace("\r\n", "\n"));
    // Scrolls to the bottom so the newest line is visible.
    memResult->verticalScrollBar()->setValue(memResult->verticalScrollBar()->maximum());
}

void TfrmEsy_ChkDDNS::Modify() {
    TfrmMain& m = *Main();
    const TDevInfo* cam = m.CurrentCamera();
    if (!cam) return;
    // The dialog is prefilled from the page's fields, which hold the settings the last check
    // started from, and from the record's DDNS password.
    TfrmEsy_SetDDNS dlg(&m);
    dlg.SetCamera(TfrmMain::CameraLanUrl(*cam), cam->Family);
    dlg.edID->setText(edDDNSID->text());
    dlg.edPwd->setText(QString::fromStdString(cam->DdnsPassword));
    dlg.edServer->setText(edDDNSServer->text());
    // The record may go while the dialog is open: it is not used after this point.
    cam = nullptr;
    // A cancelled settings dialog leaves the page as it is.
    if (runSettings(dlg) != QDialog::Accepted) return;

    // The countdown looks for the camera at SelMac and SelIP: found starts a new check, cancelled
    // goes back to the device list, and any other result asks whether to go back to the list.
    switch (runCountdown(kRestartSeconds, m.SelMac, m.SelIP)) {
    case TfrmCountdown::crFound:
        Redetect();
        break; // with the record as discovery found it again
    case TfrmCountdown::crCancelled:
        m.ShowPage("TfrmEsy_DevList");
        break;
    default:
        if (askReturnToList && askReturnToList()) m.ShowPage("TfrmEsy_DevList");
        break;
    }
}

bool TfrmEsy_ChkDDNS::GoBack() {
    // Back always goes to the Wi-Fi step, and Next always goes to the port-forward step; neither
    // waits for a running check.
    Main()->ShowPage("TfrmEsy_SetWIFI");
    return true;
}

bool TfrmEsy_ChkDDNS::GoNext() {
    Main()->ShowPage("TfrmEsy_PortForward");
    return true;
}

TfrmPageBase* NewChkDdnsPage(TfrmMain* main) {
    return new TfrmEsy_ChkDDNS(main);
}

} // namespace qm
