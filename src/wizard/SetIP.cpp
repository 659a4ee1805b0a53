#include "wizard/SetIP.h"

#include "discovery/DiscoveryManager.h"
#include "families/Family.h"
#include "shell/StrResource.h"
#include "shell/ui/Async.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Report.h"
#include "shell/ui/Translate.h"
#include "wizard/AuthInput.h"
#include "wizard/OneKeySet.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QUrl>

namespace qm {

TfrmEsy_SetIP::TfrmEsy_SetIP(TfrmMain* main) : TfrmPageBase(main, "frmEsy_SetIP") {
    setWindowTitle("Step 4: Setting IP Address");
    QFrame* Panel1 = AddWhitePanel();

    lblChecking = new QLabel(Panel1);
    lblChecking->setObjectName("lblChecking");
    lblChecking->setProperty("qmNoKey", true); // filled from messages
    lblChecking->setGeometry(20, 60, 608, 60);
    lblChecking->setAlignment(Qt::AlignCenter);
    lblChecking->setWordWrap(true);
    imgError = new QLabel(Panel1);
    imgError->setObjectName("imgError");
    imgError->setProperty("qmImage", true);
    imgError->setGeometry(302, 24, 32, 32);
    imgError->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    imgError->hide();
    Image1 = new QProgressBar(Panel1);
    Image1->setObjectName("Image1");
    Image1->setGeometry(174, 130, 300, 18);
    Image1->setRange(0, 0);
    Image1->setTextVisible(false);

    lblOK = new QLabel(Panel1);
    lblOK->setObjectName("lblOK");
    lblOK->setProperty("qmNoKey", true);
    lblOK->setGeometry(20, 40, 608, 90);
    lblOK->setWordWrap(true);
    Label10 = new QLabel("Access URL:", Panel1);
    Label10->setObjectName("Label10");
    Label10->setGeometry(20, 170, 120, 24);
    edLanUrl = new QLineEdit(Panel1);
    edLanUrl->setObjectName("edLanUrl");
    edLanUrl->setReadOnly(true);
    edLanUrl->setGeometry(140, 170, 300, 24);
    spbOpenLanUrl = new QPushButton("Open", Panel1);
    spbOpenLanUrl->setObjectName("spbOpenLanUrl");
    spbOpenLanUrl->setFlat(true);
    spbOpenLanUrl->setGeometry(450, 168, 80, 28);
    connect(spbOpenLanUrl, &QPushButton::clicked, this, [this] {
        if (!edLanUrl->text().isEmpty()) OpenInBrowser(edLanUrl->text(), this);
    });
    imgArrow = new QLabel(QString::fromUtf8("\xE2\x86\x90"), Panel1); // an arrow pointing at "Open"
    imgArrow->setObjectName("imgArrow");
    imgArrow->setProperty("qmImage", true);
    imgArrow->setGeometry(535, 168, 30, 28);
    lblDevAuthInfo = new QLabel(Panel1);
    lblDevAuthInfo->setObjectName("lblDevAuthInfo");
    lblDevAuthInfo->setGeometry(20, 210, 608, 24);

    TNavigation nav = AddNavigation(Panel1);
    btnNext = nav.btnNext;
    btnJNext = nav.btnJNext;

    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(100);
    Timer2->setSingleShot(true);
    connect(Timer2, &QTimer::timeout, this, &TfrmEsy_SetIP::Start);
    waitTimer_ = new QTimer(this);
    waitTimer_->setInterval(100);
    connect(waitTimer_, &QTimer::timeout, this, &TfrmEsy_SetIP::WaitTick);
    apply_ = new TAsyncWait(this);
    check_ = new TAsyncWait(this);
}

TfrmEsy_SetIP::~TfrmEsy_SetIP() {
    ++generation_;
    check_->Stop();
    apply_->Stop();
}

void TfrmEsy_SetIP::ShowAnswer(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{Label10, edLanUrl, spbOpenLanUrl, imgArrow,
                                                      lblDevAuthInfo, btnNext, btnJNext})
        w->setVisible(on);
}

void TfrmEsy_SetIP::Message(const QString& text, bool error) {
    // A wait is told in a neutral colour beside its progress bar; a failure in red with an error icon.
    lblChecking->setStyleSheet(error ? "color: red;" : "color: rgb(60,60,60);");
    lblChecking->setText(text);
    lblChecking->show();
    imgError->setVisible(error);
    if (error) Image1->hide();
}

void TfrmEsy_SetIP::OnShow() {
    ++generation_;
    state_ = State::Idle; // the outcome of an earlier showing is not this one's
    ShowAnswer(false);
    lblOK->hide();
    Image1->show();
    lblChecking->clear();
    lblChecking->show();
    imgError->hide();
    // A CTP camera's note of an earlier showing goes back to the page's own text.
    QString note = QString::fromStdString(GetLangText("Form_frmEsy_SetIP", "lblDevAuthInfo.Caption"));
    if (!note.isEmpty()) lblDevAuthInfo->setText(note);
    Timer2->start(); // the page is on screen before the work begins
}

void TfrmEsy_SetIP::OnHide() {
    // Every way of leaving the page (back, the mode link, another camera picked) ends its waits: a wait
    // of an earlier showing must never put its camera's address into a later selection.
    Timer2->stop();
    EndWaits();
}

void TfrmEsy_SetIP::EndWaits() {
    ++generation_;
    waitTimer_->stop();
    check_->Cancel();
    if (state_ == State::Waiting) EndConfiguring();
    state_ = State::Idle;
}

void TfrmEsy_SetIP::Start() {
    TfrmMain& m = *Main();
    const TDevInfo* cam = m.CurrentCamera();
    if (!cam) return Message(Tr("IDS_CANTCONNECT"), true);
    edLanUrl->setText(TfrmMain::CameraLanUrl(*cam));
    TDiscoveryManager* mgr = m.Discovery();
    const std::string mac = cam->Mac;
    auto taken = [mgr, mac](const std::string& ip) {
        const TDevInfo* other = mgr ? mgr->FindByIp(ip) : nullptr;
        return other && other->Mac != mac;
    };
    const TfrmMain::TNetwork pc = m.NetworkFor(*cam);
    TOneKeyPlan plan =
        PlanOneKeySet(*cam, {pc.ip.toStdString(), pc.mask.toStdString(), pc.gate.toStdString()}, taken,
                      QTime::currentTime().msec());
    switch (plan.kind) {
    case TOneKeyPlan::Keep:
        return Check(*cam);
    case TOneKeyPlan::NoNetwork:
        return Message(Tr("IDS_NOADAPTER"), true);
    case TOneKeyPlan::NoAddress:
        return Message(Tr("IDS_CONFIGUR_ERROR"), true);
    case TOneKeyPlan::Apply:
        break;
    }

    m.Configuring = true;
    Message(Tr("IDS_CONFIGURING"));
    Image1->setRange(0, 0);
    Image1->show();
    const TDevInfo found = *cam;
    next_ = plan.next;
    if (!m.ApplyDeviceSettings) return Sent(found, family::TOutcome::NotOffered);
    const int generation = generation_;
    m.ApplyDeviceSettings(found, next_, !m.WizardAuthorized, *apply_,
                          [this, generation, found](family::TOutcome outcome) {
                              if (generation != generation_) { // the user went back meanwhile
                                  Main()->Configuring = false;
                                  return;
                              }
                              Sent(found, outcome);
                          });
}

void TfrmEsy_SetIP::Sent(const TDevInfo& found, family::TOutcome outcome) {
    if (!isVisible()) { // the user went back while it was sent
        EndConfiguring();
        return;
    }
    if (outcome != family::TOutcome::Done) {
        // The camera keeps its old settings: the page says why and stays, Back leads to the list.
        EndConfiguring();
        state_ = State::Done;
        return Message(SettingsOutcomeText(outcome), true);
    }
    // The camera restarts; it is back when discovery finds it (by its MAC) at the new address.
    waitMac_ = QString::fromStdString(found.Mac);
    state_ = State::Waiting;
    Image1->setRange(0, (settleMs + searchMs) / 100);
    Image1->setValue(0);
    waited_.start();
    waitTimer_->start();
}

void TfrmEsy_SetIP::WaitTick() {
    const qint64 ms = waited_.elapsed();
    Image1->setValue(static_cast<int>(std::min<qint64>(ms / 100, Image1->maximum())));
    if (ms < settleMs) return;
    TDiscoveryManager* mgr = Main()->Discovery();
    const TDevInfo* cam = mgr ? mgr->FindByMac(waitMac_.toStdString()) : nullptr;
    if (cam && cam->IP == next_.IP) {
        waitTimer_->stop();
        Main()->SelIP = QString::fromStdString(next_.IP);
        EndConfiguring();
        return Check(*cam);
    }
    if (ms >= settleMs + searchMs) {
        waitTimer_->stop();
        EndConfiguring();
        // Tell the user where the camera most likely is: it took the settings but did not show up.
        Message(Tr("IDS_CAMERAMOVED").replace("%s", QString::fromStdString(next_.IP)), true);
        state_ = State::Done;
    }
}

void TfrmEsy_SetIP::EndConfiguring() {
    Main()->Configuring = false;
    Image1->setRange(0, 0);
    if (state_ == State::Waiting) state_ = State::Idle;
}

void TfrmEsy_SetIP::Check(const TDevInfo& rec) {
    Message(Tr("IDS_CHECKINGACCESS"));
    Image1->show();
    const family::TCameraFamily& fam = family::FamilyOf(rec);
    if (!fam.FactoryAccount().password.empty()) lblDevAuthInfo->setText(Tr("IDS_DEFAULTACCOUNT"));
    lblOK->hide();
    state_ = State::Checking;
    const int generation = generation_;
    const std::string url = TfrmMain::CameraLanUrl(rec).toStdString();
    family::TExchange x;
    x.ctp = &Main()->CtpPool();
    check_->Stop(); // a check of an earlier showing
    check_->Start(
        [&fam, x, url](const TCancelFlag& cancel) mutable {
            x.cancel = &cancel;
            return fam.WebAnswers(url, x);
        },
        [this, generation](bool reachable) {
            if (generation_ == generation) CheckResult(reachable);
        });
}

void TfrmEsy_SetIP::CheckResult(bool reachable) {
    state_ = State::Done;
    Image1->hide();
    if (!reachable) {
        Message(Tr("IDS_CANNOTVISIT"), true);
        ShowAnswer(false);
        return;
    }
    const TDevInfo* cam = Main()->CurrentCamera();
    if (!cam) {
        Message(Tr("IDS_CANTCONNECT"), true);
        GoBack();
        return;
    }
    lblChecking->hide();
    lblOK->setText(Tr("IDS_CANVISIT"));
    lblOK->setStyleSheet("color: black;");
    lblOK->show();
    edLanUrl->setText(TfrmMain::CameraLanUrl(*cam));
    ShowAnswer(true);
}

bool TfrmEsy_SetIP::GoBack() {
    // Going back ends a wait for the camera; its result no longer matters.
    EndWaits();
    Main()->ShowPage("TfrmEsy_DevList");
    return true;
}

bool TfrmEsy_SetIP::GoNext() {
    TfrmMain& m = *Main();
    const TDevInfo* cam = m.CurrentCamera();
    if (!cam || state_ != State::Done || !btnNext->isVisible()) return false;
    if (m.WizardAuthorized) {
        ShowWifiStep();
        return true;
    }
    // The step after this one needs the camera's account: it is checked (and asked for) first.
    const int generation = generation_;
    ConfirmCameraAccount(m, *cam, [this, generation](bool accepted) {
        if (!accepted || generation != generation_ || !isVisible()) return;
        Main()->WizardAuthorized = true;
        ShowWifiStep();
    });
    return true;
}

void TfrmEsy_SetIP::ShowWifiStep() {
    Main()->ShowPage("TfrmEsy_SetWIFI");
    lblOK->hide();
    ShowAnswer(false);
}

} // namespace qm
