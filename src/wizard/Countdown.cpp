#include "wizard/Countdown.h"

#include "discovery/DiscoveryManager.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace qm {

namespace {
// A camera that restarts answers its last searches for a while; it counts as back only after this.
constexpr int kSettleSeconds = 30;
} // namespace

TfrmCountdown::TfrmCountdown(TfrmMain* main) : QDialog(main), main_(main) {
    setObjectName("frmCountdown");
    setWindowTitle("Camera Restarting");
    setFixedSize(252, 172);
    lblHint = new QLabel("The camera is restarting...", this);
    lblHint->setObjectName("lblHint");
    lblHint->setGeometry(8, 10, 239, 35);
    lblHint->setWordWrap(true);
    lblTime = new QLabel("60", this);
    lblTime->setObjectName("lblTime");
    lblTime->setProperty("qmNoKey", true);
    lblTime->setGeometry(8, 47, 236, 73); // the digits' full line height in every language font
    lblTime->setAlignment(Qt::AlignCenter);
    QFont big = lblTime->font();
    big.setBold(true);
    big.setPixelSize(56);
    lblTime->setFont(big);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(88, 122, 75, 29);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCountdown::reject);
    confirmCancel = [this] {
        return ResMessageBox("IDS_CANCELWAIT", "IDS_CONFIRM", mbYesNo | mbIconQuestion | mbDefButton2,
                             this) == idYes;
    };

    TranslateForm(this);
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfrmCountdown::SecondTick);
    Timer2 = new QTimer(this);
    Timer2->setInterval(100);
    connect(Timer2, &QTimer::timeout, this, &TfrmCountdown::LookForCamera);
    Timer1->start();
    Timer2->start();
}

void TfrmCountdown::Prepare(int seconds, const QString& mac, const QString& ip, const QString& hint) {
    total_ = left_ = seconds;
    lblTime->setText(QString::number(seconds));
    mac_ = mac;
    ip_ = ip;
    if (!hint.isEmpty()) {
        lblHint->setText(hint);
        blink_ = true;
    }
}

void TfrmCountdown::SecondTick() {
    if (left_ > 0) --left_;
    if (left_ < 1 && !decided_) {
        decided_ = true;
        result_ = crTimedOut;
        done(QDialog::Rejected);
    }
    lblTime->setText(QString::number(left_));
    if (blink_) lblHint->setStyleSheet(left_ % 2 ? QString() : QString("color: red;"));
}

void TfrmCountdown::LookForCamera() {
    if (decided_ || total_ - left_ <= kSettleSeconds) return;
    TDiscoveryManager* mgr = main_->Discovery();
    if (!mgr) return;
    // The camera is known by its MAC; only a wait without one goes by the address.
    const TDevInfo* found = !mac_.isEmpty() ? mgr->FindByMac(mac_.toStdString())
                                            : (!ip_.isEmpty() ? mgr->FindByIp(ip_.toStdString()) : nullptr);
    if (found) {
        decided_ = true;
        result_ = crFound;
        done(QDialog::Accepted);
    }
}

void TfrmCountdown::reject() {
    // The question keeps the countdown going: the camera may be found, or the time run out, while it
    // is open, and then that is the result whatever the answer.
    const bool cancel = !confirmCancel || confirmCancel();
    if (decided_ || !cancel) return;
    decided_ = true;
    result_ = crCancelled;
    QDialog::reject();
}

int RestartCountdown(TfrmMain* main, int seconds, const QString& mac, const QString& ip,
                     const QString& hint) {
    TfrmCountdown dialog(main);
    dialog.Prepare(seconds, mac, ip, hint);
    dialog.exec();
    return dialog.ResultCode();
}

} // namespace qm
