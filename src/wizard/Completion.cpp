/*
 * Builds the wizard's last page. It shows the current camera's LAN and DDNS addresses in read-only
 * fields, and each field has an Open button that passes the field's trimmed text to the
 * replaceable openUrl callback. Each time the page is shown, OnShow refills both fields and then
 * ShowOutcome reads the port-forward page's state. That state picks either a congratulation with a
 * green tick or a LAN-only or unchecked message with a warning sign, and the choice is kept in
 * outcome_ for Told. Back returns to the port-forward page, and Next returns to the device list.
 */
#include "wizard/Completion.h"

#include "shell/StrResource.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Report.h"
#include "shell/ui/Translate.h"
#include "wizard/PortForward.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace qm {

namespace {
// Default title, used at construction and also when the language file gives no caption for the
// Internet outcome.
const char* const kCongratulations = "Congratulations! Your IP camera is configured successfully.";
}

TfrmEsy_SelAccess::TfrmEsy_SelAccess(TfrmMain* main) : TfrmPageBase(main, "frmEsy_SelAccess") {
    setWindowTitle("Step 8:Completion");
    QFrame* Panel1 = AddWhitePanel();
    // These helpers capture Panel1 by reference and are called only inside this constructor; the
    // click handlers capture the target field pointer by value, so they stay valid after it
    // returns.
    auto label = [&](const char* name, const QString& text, QRect r) {
        return Place<QLabel>(Panel1, name, r, text);
    };
    auto field = [&](const char* name, QRect r) {
        auto* e = Place<QLineEdit>(Panel1, name, r);
        e->setReadOnly(true);
        return e;
    };
    auto openButton = [&](const char* name, QRect r, const QLineEdit* target) {
        auto* b = new QPushButton("Open", Panel1);
        b->setObjectName(name);
        b->setGeometry(r);
        b->setFlat(true);
        connect(b, &QPushButton::clicked, this, [this, target] { Open(target); });
        return b;
    };
    Image1 = label("Image1", QString::fromUtf8("\xE2\x9C\x94"), {20, 30, 48, 48}); // a tick
    Image1->setProperty("qmImage", true);
    Image1->setStyleSheet("font-size: 36px; color: green;");
    lblTitle = label("lblTitle", kCongratulations, {80, 30, 548, 50});
    lblTitle->setStyleSheet("font-weight: bold;");
    lblTitle->setWordWrap(true);
    lblLanUrl = label("lblLanUrl", "LAN access URL:", {20, 120, 160, 22});
    edLanUrl = field("edLanUrl", {180, 118, 330, 24});
    spbOpenLanUrl = openButton("spbOpenLanUrl", {520, 116, 70, 28}, edLanUrl);
    lblOutUrl = label("lblOutUrl", "Internet access URL:", {20, 160, 160, 22});
    edOuterUrl = field("edOuterUrl", {180, 158, 330, 24});
    spbOutUrlOpen = openButton("spbOutUrlOpen", {520, 156, 70, 28}, edOuterUrl);
    imgArrow = label("imgArrow", QString::fromUtf8("\xE2\x86\x90"), {595, 136, 30, 28}); // points at "Open"
    imgArrow->setProperty("qmImage", true);

    TNavigation nav = AddNavigation(Panel1);
    btnPre = nav.btnPre;
    btnNext = nav.btnNext;
    // "Set Other Camera" is longer than "Next".
    btnNext->setGeometry(455, 352, 140, 28);

    // Default browser opener, assigned last and replaceable afterwards; Open checks that it is set
    // before calling it.
    openUrl = [this](const QString& url) { OpenInBrowser(url, this); };
}

// With no current camera both fields are emptied, and Open then does nothing for them.
void TfrmEsy_SelAccess::OnShow() {
    const TDevInfo* cam = Main()->CurrentCamera();
    edLanUrl->setText(cam ? TfrmMain::CameraLanUrl(*cam) : QString());
    edOuterUrl->setText(cam ? TfrmMain::CameraDdnsUrl(*cam) : QString());
    for (QLineEdit* e : {edLanUrl, edOuterUrl})
        e->setCursorPosition(0); // the scheme and host, not the tail of a long address
    ShowOutcome();
}

void TfrmEsy_SelAccess::ShowOutcome() {
    // Congratulations only when the camera was also reached from the Internet; otherwise the page says
    // that the LAN works and what did not.
    using TState = TfrmEsy_PortForward::State;
    // The page is looked up by name and cast without a check, so whatever is registered under that
    // name must be a TfrmEsy_PortForward; if nothing is registered, the state counts as Idle.
    auto* portForward = static_cast<TfrmEsy_PortForward*>(Main()->Page("TfrmEsy_PortForward"));
    const TState state = portForward ? portForward->GetState() : TState::Idle;
    // Succeeded maps to Internet and Failed maps to LanOnly; Idle and any other state map to
    // Unchecked.
    outcome_ = state == TState::Succeeded ? Outcome::Internet
               : state == TState::Failed  ? Outcome::LanOnly
                                          : Outcome::Unchecked;
    if (outcome_ == Outcome::Internet) {
        // The tick and green style are set again because an earlier showing of the page may have
        // left the warning sign in place.
        const std::string own = GetLangText("Form_frmEsy_SelAccess", "lblTitle.Caption");
        lblTitle->setText(own.empty() ? kCongratulations : QString::fromStdString(own));
        Image1->setText(QString::fromUtf8("\xE2\x9C\x94")); // a tick
        Image1->setStyleSheet("font-size: 36px; color: green;");
        return;
    }
    // LanOnly gets an orange warning and Unchecked a grey one, each with its own resource text.
    lblTitle->setText(Tr(outcome_ == Outcome::LanOnly ? "IDS_DONE_NOINTERNET" : "IDS_DONE_UNCHECKED"));
    Image1->setText(QString::fromUtf8("\xE2\x9A\xA0")); // a warning sign
    Image1->setStyleSheet(outcome_ == Outcome::LanOnly ? "font-size: 36px; color: rgb(200,120,0);"
                                                       : "font-size: 36px; color: rgb(120,120,120);");
}

void TfrmEsy_SelAccess::Open(const QLineEdit* field) {
    // An empty address (no camera, or a camera without a DDNS domain) opens nothing.
    const QString url = field->text().trimmed();
    if (!url.isEmpty() && openUrl) openUrl(url);
}

bool TfrmEsy_SelAccess::GoBack() {
    Main()->ShowPage("TfrmEsy_PortForward");
    return true;
}

// Increments the camera counter before returning to the device list; picking a camera there sets
// CameraNumber again from its row position.
bool TfrmEsy_SelAccess::GoNext() {
    ++Main()->CameraNumber;
    Main()->ShowPage("TfrmEsy_DevList");
    return true;
}

TfrmPageBase* NewCompletionPage(TfrmMain* main) {
    return new TfrmEsy_SelAccess(main);
}

} // namespace qm
