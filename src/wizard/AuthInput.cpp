/*
 * Implements the camera login dialog and the silent account check that may open it. CheckAccount
 * runs the family's account check on a TAsyncWait worker and turns its outcome into a Check code
 * for a done callback. Confirm is the OK button's caller: it closes the dialog on acceptance and
 * otherwise shows an error. ConfirmCameraAccount first tries the remembered account without
 * showing anything, opens the dialog when that account is not accepted, and copies an accepted,
 * trimmed account back into the main window. reject stops any check under way before closing.
 */
#include "wizard/AuthInput.h"

#include "discovery/DevInfo.h"
#include "families/Family.h"
#include "shell/ui/Async.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Translate.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace qm {

TfrmAuthInput::TfrmAuthInput(TfrmMain* main) : QDialog(main), main_(main) {
    setObjectName("frmAuthInput");
    setWindowTitle("Camera Login");
    setFixedSize(251, 174);
    auto label = [&](const char* name, const QString& text, QRect r) {
        return Place<QLabel>(this, name, r, text);
    };
    Label3 = label("Label3", "Please input the camera's account and password.", {16, 6, 225, 36});
    Label3->setWordWrap(true);
    Label1 = label("Label1", "Account:", {14, 43, 70, 22});
    edUser = new QLineEdit(this);
    edUser->setObjectName("edUser");
    edUser->setGeometry(86, 40, 150, 24);
    Label2 = label("Label2", "Password:", {14, 75, 70, 22});
    edPwd = new QLineEdit(this);
    edPwd->setObjectName("edPwd");
    edPwd->setGeometry(86, 72, 150, 24);
    edPwd->setEchoMode(QLineEdit::Password);
    lblTip = label("lblTip", "Username is \"admin\", Password is \"80731\"", {8, 102, 238, 34});
    lblTip->setWordWrap(true);
    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(24, 138, 90, 28);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &TfrmAuthInput::Confirm);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(136, 138, 90, 28);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    showError = [this](const QString& text) { MessageBoxText(text, Tr("IDS_ERROR"), mbIconError, this); };
    TranslateForm(this);
    wait_ = new TAsyncWait(this);
    // Sets the tip and the field length limits for family -1, so both are in place before a caller
    // names the real family.
    SetFamily(-1);
}

void TfrmAuthInput::SetFamily(int family) {
    family_ = family;
    const family::TCameraFamily& fam = family::FamilyOf(family);
    // The tip changes to the translated default-account text only when the family has a factory
    // password; otherwise it keeps the text set in the constructor.
    if (!fam.FactoryAccount().password.empty()) lblTip->setText(Tr("IDS_DEFAULTACCOUNT"));
    edUser->setMaxLength(fam.AccountMaxLength());
    edPwd->setMaxLength(fam.AccountMaxLength());
}

void TfrmAuthInput::CheckAccount(const QString& userText, const QString& passwordText,
                                 std::function<void(int)> done) {
    // Without verification every account is accepted at once, synchronously, and the camera is
    // never asked.
    if (!verify_) return done(caAccepted);
    const family::TAccount account{userText.trimmed().toStdString(), passwordText.trimmed().toStdString()};
    const family::TCameraFamily& fam = family::FamilyOf(family_);
    std::optional<family::TCameraAddress> parsed =
        family::ParseLanUrl(url_.toStdString(), fam.AddressNeedsPort());
    // A URL that does not parse is reported as a refused account, synchronously, before OK is
    // disabled.
    if (!parsed) return done(caRefused);
    family::TCameraAddress at = *parsed;
    at.mac = mac_.toStdString();
    family::TExchange x;
    x.cgi = &main_->Cgi();
    x.ctp = &main_->CtpPool();
    btnOK->setEnabled(false);
    // The exchange, address and account are captured by value, and the lambda is mutable so the
    // worker can point x.cancel at the flag TAsyncWait hands it.
    const bool started = wait_->Start(
        [&fam, x, at, account](const TCancelFlag& cancel) mutable {
            x.cancel = &cancel;
            return fam.CheckAccount(at, account, x);
        },
        [this, done](family::TOutcome outcome) {
            // OK is enabled again before done runs, so done may accept the dialog or show an
            // error. Every outcome other than Done and NoConnection is reported as caRefused.
            btnOK->setEnabled(true);
            switch (outcome) {
            case family::TOutcome::Done:
                return done(caAccepted);
            case family::TOutcome::NoConnection:
                return done(caNoConnection);
            default:
                return done(caRefused);
            }
        });
    // A worker that did not start is reported as refused, at once.
    if (!started) done(caRefused);
}

bool TfrmAuthInput::Checking() const {
    return wait_->Running();
}

void TfrmAuthInput::Confirm() {
    // A click while a check runs is ignored, so each dialog has at most one check in flight.
    if (wait_->Running()) return;
    CheckAccount(edUser->text(), edPwd->text(), [this](int result) {
        if (result == caAccepted) {
            accept();
            return;
        }
        if (showError) showError(Tr("IDS_ERRACCESS"));
    });
}

void TfrmAuthInput::reject() {
    wait_->Stop(); // a check under way ends with the dialog
    QDialog::reject();
}

} // namespace qm

namespace qm {

void ConfirmCameraAccount(TfrmMain& main, const TDevInfo& camera, std::function<void(bool)> done) {
    // The dialog deletes itself once closed, and open() does not block, so this function returns
    // before the outcome is known.
    auto* dlg = new TfrmAuthInput(&main);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::WindowModal);
    dlg->SetVerify(true);
    dlg->SetFamily(camera.Family);
    dlg->SetMac(QString::fromStdString(camera.Mac));
    dlg->SetCameraUrl("http://" + QString::fromStdString(camera.IP) + ":" + QString::number(camera.HttpPort));
    dlg->edUser->setText(main.CamUser);
    dlg->edPwd->setText(main.CamPwd);
    // If the main window is destroyed before the dialog finishes, the account is not stored, but
    // done is still called.
    QPointer<TfrmMain> guard(&main);
    auto take = [guard, dlg] {
        if (!guard) return;
        guard->CamUser = dlg->edUser->text().trimmed();
        guard->CamPwd = dlg->edPwd->text().trimmed();
    };
    // finished is connected before the silent check starts, so an accept() from that check's
    // callback also reaches done.
    QObject::connect(dlg, &QDialog::finished, dlg, [take, done](int result) {
        if (result == QDialog::Accepted) take();
        done(result == QDialog::Accepted);
    });
    // The remembered account is tried first; the dialog shows only when the camera refuses it.
    dlg->CheckAccount(main.CamUser, main.CamPwd, [dlg](int result) {
        // Any other result, refused or no connection, shows the dialog with the remembered account
        // already in its fields.
        if (result == TfrmAuthInput::caAccepted)
            dlg->accept();
        else
            dlg->open();
    });
}

} // namespace qm
