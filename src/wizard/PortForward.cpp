/*
 * Runs the port-forward check on a worker thread and shows it on the wizard's step page. The check
 * asks the DDNS service for the camera's registration, then asks up to kReachabilityAttempts times
 * whether the camera's public address answers, posting lines that either append to the log or
 * replace its last line. The page receives those postings through TPageChecks, which drops
 * anything from an older generation, so OnShow and Redetect detach the running check before
 * StartCheck begins a new one. SetPortMapping validates the typed address and ports, hands them to
 * the port-mapping dialog, and checks again when the dialog reports success.
 */
#include "wizard/PortForward.h"

#include "families/Family.h"
#include "protocols/ToolsNet.h"
#include "router/ui/PortForwardDialog.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Report.h"
#include "shell/ui/Translate.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <utility>

namespace qm {

namespace {

// The attempt number is appended to the translated text: attempt 2 gives that text followed by
// "2".
QString Checking(int attempt) {
    return Tr("IDS_CHECKING") + QString::number(attempt);
}

// QString::replace swaps every "%s" for the host; with an empty host, as at the final failure
// below, the placeholder simply disappears.
QString CannotReachService(const std::string& host) {
    return Tr("IDS_CHECKFAIL_NOTCONNECT").replace("%s", QString::fromStdString(host));
}

} // namespace

// The five-character limit keeps the value within int before the range test, since the largest
// accepted text is "99999". Leading zeros pass, so "08080" gives 8080, while "0", "65536", "+80"
// and " 80" are all refused.
std::optional<std::uint16_t> ParseMappingPort(const QString& text) {
    // Digits only: no sign, no blanks, at most five of them.
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool IsMappableAddress(const QString& text) {
    const std::string s = text.toStdString();
    if (!net::IsDottedIPv4(s)) return false;
    const auto a = net::TextToAddr(s);
    // "This network" and multicast or reserved addresses name no device a router can forward to.
    return a && (*a)[0] != 0 && (*a)[0] < 224;
}

// ---- The check ------------------------------------------------------------------------------------

TCheckFortwordThread::TCheckFortwordThread(std::string ddnsHost, std::string ddnsUser,
                                           TDdnsServiceFactory service, Poster post, Finisher done,
                                           std::chrono::milliseconds pause)
    : host_(std::move(ddnsHost)), user_(std::move(ddnsUser)), service_(std::move(service)), pause_(pause),
      runner_(std::move(post), std::move(done)) {
    // An empty factory is replaced so that Check can always call service_.
    if (!service_) service_ = [](const std::string& host) { return ddns::TDdnsService(host); };
}

bool TCheckFortwordThread::Check() {
    // A check detached before its thread got here makes no request at all.
    if (Detached()) return false;
    const ddns::TDdnsService service = service_(host_);
    const ddns::TRegistration reg = service.RegistrationStatus(user_);
    // Only Online goes on to the reachability test; every other state posts its explanation and
    // ends the check with failure.
    switch (reg.State) {
    case ddns::TRegistrationState::Online:
        break;
    case ddns::TRegistrationState::BadHost:
        Detail("IDS_DDNS_BADHOST");
        return false;
    case ddns::TRegistrationState::NoAnswer:
        // This replaces the log's last line; the page appends instead when the log is empty.
        Post(psReplace, CannotReachService(host_));
        return false;
    case ddns::TRegistrationState::NoAccount:
        Detail("IDS_NOID");
        Detail("IDS_CHECKDDNS2_ERR_DO");
        return false;
    case ddns::TRegistrationState::Offline:
        Detail("IDS_DEVOFFLINE");
        return false;
    case ddns::TRegistrationState::Unknown:
        Detail("IDS_UNKNOWERR");
        return false;
    }

    // The service fetches a file from the address it sees the camera at; a router that has just taken
    // a mapping may need a moment, so it is asked up to three times.
    Post(psAppend, Checking(1));
    // The loop runs at least once, so the result switched on below always comes from the service.
    ddns::TReachability reach = ddns::TReachability::NoAnswer;
    // After each failed attempt comes the pause, then the counting line is replaced with the next
    // number. The log therefore keeps a single "checking" line, which the final result replaces.
    for (int attempt = 1; attempt <= kReachabilityAttempts; ++attempt) {
        if (Detached()) return false;
        reach = service.CheckReachable(reg.PublicAddress);
        if (reach == ddns::TReachability::Open) break;
        // When runner_.Pause reports false, the check ends here without posting a result.
        if (!runner_.Pause(pause_)) return false;
        Post(psReplace, Checking(attempt + 1));
    }
    // The default branch covers NoAnswer and any other value the service returns.
    switch (reach) {
    case ddns::TReachability::Open:
        Post(psSuccess, Tr("IDS_CHECKSUCC"));
        return true;
    case ddns::TReachability::Closed:
        Post(psReplace, Tr("IDS_CHECKFAIL_NOTCONNECTDEV"));
        Detail("IDS_CHECKDO_PORTFORWARD2");
        return false;
    default:
        Post(psReplace, CannotReachService(std::string()));
        Detail("IDS_CHECKDO_PORTFORWARD");
        return false;
    }
}

// ---- The page -------------------------------------------------------------------------------------

TfrmEsy_PortForward::TfrmEsy_PortForward(TfrmMain* main) : TfrmPageBase(main, "frmEsy_PortForward") {
    setWindowTitle("Step 7:Port Forwarding");
    QFrame* Panel1 = AddWhitePanel();
    // These helpers place each widget on the white panel by object name and geometry, so the
    // constructor reads as a layout table.
    auto label = [&](const char* name, const QString& text, QRect r) {
        return Place<QLabel>(Panel1, name, r, text);
    };
    auto field = [&](const char* name, QRect r) { return Place<QLineEdit>(Panel1, name, r); };
    auto button = [&](const char* name, const QString& text, QRect r, bool flat) {
        auto* b = new QPushButton(text, Panel1);
        b->setObjectName(name);
        b->setGeometry(r);
        b->setFlat(flat);
        return b;
    };
    Label1 = label("Label1", "IP address:", {20, 15, 90, 22});
    edIP = field("edIP", {110, 12, 130, 24});
    Label2 = label("Label2", "Port:", {255, 15, 50, 22});
    edPort = field("edPort", {305, 12, 70, 24});
    Label5 = label("Label5", "RTSP Port:", {395, 15, 90, 22});
    edDataPort = field("edDataPort", {485, 12, 70, 24});
    Label4 = label("Label4", "Router IP address:", {20, 47, 130, 22});
    edRouterIP = field("edRouterIP", {150, 44, 130, 24});
    spbOpenRouter = button("spbOpenRouter", "Open", {290, 42, 70, 28}, false);
    Label6 = label("Label6", "Internet access URL:", {20, 79, 150, 22});
    edOuterUrl = field("edOuterUrl", {170, 76, 330, 24});
    spbOpenOuter = button("spbOpenOuter", "Open", {510, 74, 70, 28}, true);
    imgArrow = label("imgArrow", QString::fromUtf8("\xE2\x86\x90"), {585, 74, 30, 28}); // points at "Open"
    imgArrow->setProperty("qmImage", true);
    Label3 = label("Label3", "Check information:", {20, 108, 300, 22});
    memResult = new QPlainTextEdit(Panel1);
    memResult->setObjectName("memResult");
    memResult->setGeometry(20, 132, 608, 150);
    memResult->setReadOnly(true);
    memResult->setLineWrapMode(QPlainTextEdit::NoWrap);
    lblOK = label("lblOK", QString(), {20, 286, 370, 60});
    lblOK->setProperty("qmNoKey", true); // filled from messages
    lblOK->setWordWrap(true);
    btnCheck = button("btnCheck", "&Redetect", {400, 290, 100, 28}, false);
    BitBtn1 = button("BitBtn1", "&Set port mapping", {508, 290, 120, 28}, false);

    connect(spbOpenRouter, &QPushButton::clicked, this, [this] {
        const QString router = edRouterIP->text().trimmed();
        if (!router.isEmpty() && openUrl) openUrl("http://" + router);
    });
    connect(spbOpenOuter, &QPushButton::clicked, this, [this] {
        const QString url = edOuterUrl->text().trimmed();
        if (!url.isEmpty() && openUrl) openUrl(url);
    });
    connect(btnCheck, &QPushButton::clicked, this, &TfrmEsy_PortForward::Redetect);
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmEsy_PortForward::SetPortMapping);

    TNavigation nav = AddNavigation(Panel1);
    btnPre = nav.btnPre;
    btnNext = nav.btnNext;
    delete nav.btnJNext; // this step has no "》"

    // These are the program's defaults for the test hooks declared in the header; a test may
    // replace any of them after construction.
    serviceFor = [](const std::string& host) { return ddns::TDdnsService(host); };
    runPortMapping = [this](const QString& routerIp, const std::vector<router::TWantedMapping>& wanted) {
        return RunPortMappingDialog(Main(), routerIp, wanted);
    };
    showError = [this](const QString& text) { MessageBoxText(text, Tr("IDS_ERROR"), mbIconError, this); };
    openUrl = [this](const QString& url) { OpenInBrowser(url, this); };

    // The router is the computer's gateway as the advanced window found it; once a camera is shown,
    // the gateway of the adapter the camera was found through.
    edRouterIP->setText(main->ComputerGate);
    // autoRouter_ remembers the text the page filled in itself, so that OnShow can tell it apart
    // from a typed address.
    autoRouter_ = edRouterIP->text();
}

TfrmEsy_PortForward::~TfrmEsy_PortForward() {
    // Every check ends before the page, so none posts into a page that is gone.
    checks_.EndAll();
}

int TfrmEsy_PortForward::RunningChecks() const {
    return checks_.Running();
}

// Each showing resets the state, refills the fields from the current camera, and starts a fresh
// check.
void TfrmEsy_PortForward::OnShow() {
    // A check of an earlier showing (maybe of another camera) posts no more.
    checks_.DetachAll();
    state_ = State::Idle;
    // The gateway may have been unknown when the page was made; a typed router address stays.
    if (edRouterIP->text().isEmpty()) edRouterIP->setText(Main()->ComputerGate);
    ShowOuterOpen(false);
    lblOK->setText(Tr("IDS_SETPORTMAPPING"));
    const TDevInfo* cam = Main()->CurrentCamera();
    // With no camera, the fields and the log are emptied, no check starts, and the state stays
    // Idle.
    if (!cam) {
        for (QLineEdit* e : {edIP, edPort, edDataPort, edOuterUrl})
            e->clear();
        lines_.clear();
        ShowLog();
        return;
    }
    // A router address the user typed stays; one the page filled in follows the camera's adapter.
    if (edRouterIP->text().isEmpty() || edRouterIP->text() == autoRouter_) {
        edRouterIP->setText(Main()->NetworkFor(*cam).gate);
        autoRouter_ = edRouterIP->text();
    }
    // The RTSP field is shown only when the camera's family maps the data port. SetPortMapping
    // asks the same question, so a hidden field is never validated or sent.
    const bool twoPorts = family::FamilyOf(*cam).MapsDataPort();
    Label5->setVisible(twoPorts);
    edDataPort->setVisible(twoPorts);
    edIP->setText(QString::fromStdString(cam->IP));
    edPort->setText(QString::number(cam->HttpPort));
    edDataPort->setText(QString::number(cam->DataPort));
    edOuterUrl->setText(TfrmMain::CameraDdnsUrl(*cam));
    StartCheck(*cam);
}

// Unlike OnShow, the fields keep their current text. Without a camera, the old check is still
// detached, but nothing new starts and state_ keeps its value.
void TfrmEsy_PortForward::Redetect() {
    checks_.DetachAll();
    const TDevInfo* cam = Main()->CurrentCamera();
    if (!cam) return;
    ShowOuterOpen(false);
    lblOK->setText(Tr("IDS_SETPORTMAPPING"));
    StartCheck(*cam);
}

void TfrmEsy_PortForward::StartCheck(const TDevInfo& cam) {
    lines_.clear();
    ShowLog();
    state_ = State::Checking;
    // Receivers captures the current generation, which the preceding DetachAll has just raised.
    // This check's postings therefore pass, while every earlier check's postings are dropped.
    auto [post, done] = checks_.Receivers(
        this, [this](int state, const QString& text) { Deliver(state, text); },
        [this](bool success) { Ended(success); });
    // The DDNS server and user are copied as strings, so the worker never refers back to the
    // camera record.
    checks_.Start(std::make_unique<TCheckFortwordThread>(cam.DdnsServer, cam.DdnsUser, serviceFor, post, done,
                                                         attemptPause));
}

void TfrmEsy_PortForward::Deliver(int state, const QString& text) {
    // psAppend adds a line; any other state replaces the last one. For example, "Checking 1"
    // followed by a psReplace of "Checking 2" leaves a single line.
    if (state == TCheckFortwordThread::psAppend || lines_.isEmpty())
        lines_.append(text);
    else
        lines_.last() = text;
    ShowLog();
    // Success also reveals the Open button with its arrow and swaps the hint beneath the log.
    if (state == TCheckFortwordThread::psSuccess) {
        ShowOuterOpen(true);
        lblOK->setText(Tr("IDS_PORTMAPPINGOK"));
    }
}

void TfrmEsy_PortForward::Ended(bool success) {
    // Only the state is recorded here; the log and labels are updated by Deliver.
    state_ = success ? State::Succeeded : State::Failed;
}

void TfrmEsy_PortForward::ShowLog() {
    // Texts of the language files break their lines with CR LF.
    memResult->setPlainText(lines_.join('\n').replace("\r\n", "\n"));
    // Scrolling to the bottom keeps the newest line in view.
    memResult->verticalScrollBar()->setValue(memResult->verticalScrollBar()->maximum());
}

void TfrmEsy_PortForward::ShowOuterOpen(bool on) {
    imgArrow->setVisible(on);
    spbOpenOuter->setVisible(on);
}

void TfrmEsy_PortForward::SetPortMapping() {
    const TDevInfo* cam = Main()->CurrentCamera();
    if (!cam) return;
    const bool twoPorts = family::FamilyOf(*cam).MapsDataPort();
    cam = nullptr; // the record may go while the dialog is open

    // The typed values go to the router as they are: each is checked first, so the router never
    // receives a mapping to no device or to no port.
    auto refuse = [this](QLineEdit* field, const QString& text) {
        if (showError) showError(text);
        field->setFocus();
        field->selectAll();
    };
    const QString ip = edIP->text().trimmed();
    // refuse returns void, so each test stops at the first bad field and leaves the focus and
    // selection on it.
    if (!IsMappableAddress(ip)) return refuse(edIP, Tr("IDS_PF_BADIP"));
    std::vector<router::TWantedMapping> wanted;
    std::vector<QLineEdit*> portFields{edPort};
    if (twoPorts) portFields.push_back(edDataPort);
    for (QLineEdit* field : portFields) {
        const auto port = ParseMappingPort(field->text().trimmed());
        // Example: "80a" in edPort is refused, with "%s" in the message replaced by "80a".
        if (!port) return refuse(field, Tr("IDS_PF_BADPORT").replace("%s", field->text().trimmed()));
        // Each port produces one TCP mapping to the same camera address, with the port passed as
        // decimal text.
        wanted.push_back({ip.toStdString(), std::to_string(*port), "TCP"});
    }
    const QString routerIp = edRouterIP->text().trimmed();
    if (!IsMappableAddress(routerIp)) return refuse(edRouterIP, Tr("IDS_PF_BADROUTER"));

    // The check is repeated only when the dialog reports the mappings as written.
    if (runPortMapping && runPortMapping(routerIp, wanted)) Redetect();
}

bool TfrmEsy_PortForward::GoBack() {
    Main()->ShowPage("TfrmEsy_ChkDDNS");
    return true;
}

bool TfrmEsy_PortForward::GoNext() {
    // CameraNumber is incremented before the access-selection page is shown.
    ++Main()->CameraNumber;
    Main()->ShowPage("TfrmEsy_SelAccess");
    return true;
}

TfrmPageBase* NewPortForwardPage(TfrmMain* main) {
    return new TfrmEsy_PortForward(main);
}

} // namespace qm
