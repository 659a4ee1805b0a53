/*
 * Checks a DDNS account, password and server typed into a small dialog and, when all three pass,
 * hands them with the main window's camera account to the camera family's WriteDdns on a worker
 * through a TAsyncWait. SetCamera must come before Confirm: with no LAN URL set, or with a family
 * that does not write DDNS, OK reports a connection error and sends nothing. Each failure goes
 * through Fail, which shows the message through showError and, for a form fault, focuses and
 * selects the entry to correct. The camera's answer either closes the dialog as accepted or leaves
 * it open with a message.
 */
#include "wizard/SetDdns.h"

#include "discovery/CgiCamera.h"
#include "discovery/DevInfo.h"
#include "families/Family.h"
#include "protocols/DdnsService.h"
#include "shell/ui/Async.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Translate.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

namespace qm {

namespace {

// The printable characters that IsDdnsCredential still refuses; find tests each character of an
// entry against all of them.
constexpr std::string_view kNotInCredential = "&#?%+;='\"<>\\";

// The sticker on the camera's shell that carries the DDNS account and password.
QPixmap DrawCameraLabel(QSize size) {
    // The pixmap starts transparent and the sticker keeps a 4-pixel margin on each side, so a 166
    // by 116 label gets a 158 by 108 sticker.
    QPixmap pix(size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF sticker(4, 4, size.width() - 8, size.height() - 8);
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.setBrush(QColor(250, 250, 244));
    p.drawRoundedRect(sticker, 6, 6);
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(40, 40, 40));
    const qreal x = sticker.left() + 10;
    qreal y = sticker.top() + 20;
    // Each text line sits 20 pixels below the one before. The font turns non-bold after the first
    // line is drawn, so only the heading is bold.
    for (const char* line : {"IP CAMERA", "SN:  XXXXXX-000000", "PWD: ******", "DDNS: ddns.server"}) {
        p.drawText(QPointF(x, y), QString::fromLatin1(line));
        y += 20;
        f.setBold(false);
        p.setFont(f);
    }
    // A bar code under the texts.
    for (int i = 0; i < 40; ++i) {
        // (i * 7) % 3 + 1 cycles the bar widths through 1, 2, 3 pixels: i = 0 gives 1, i = 1 gives
        // 2, i = 2 gives 3. A bar starts every 3.4 pixels, so the 40 bars span about 136 pixels
        // from the text's left edge.
        const qreal w = (i * 7) % 3 + 1;
        p.fillRect(QRectF(x + i * 3.4, y - 8, w, 18), QColor(40, 40, 40));
    }
    return pix;
}

} // namespace

bool IsDdnsCredential(std::string_view text) {
    // An empty entry, or one longer than kMaxDdnsEntry, fails before any character is looked at.
    if (text.empty() || text.size() > kMaxDdnsEntry) return false;
    return std::all_of(text.begin(), text.end(), [](char ch) {
        // The cast to unsigned char keeps bytes of 0x80 and above from reading as negative, so
        // every non-ASCII byte fails the < 0x7F test. 0x20 fails the first test, so "ab cd" is
        // refused for its blank.
        const auto c = static_cast<unsigned char>(ch);
        return c > 0x20 && c < 0x7F && kNotInCredential.find(ch) == std::string_view::npos;
    });
}

// Returns at the first fault, so a form with both an empty account and an empty server names only
// the account (IDS_DDNS_NEEDID). An empty entry gets its own NEED key before the content check can
// give its BAD key.
TDdnsEntryFault CheckDdnsEntries(std::string_view account, std::string_view password,
                                 std::string_view server) {
    using F = TDdnsEntryFault;
    if (account.empty()) return {F::Account, "IDS_DDNS_NEEDID"};
    if (!IsDdnsCredential(account)) return {F::Account, "IDS_DDNS_BADID"};
    if (password.empty()) return {F::Password, "IDS_DDNS_NEEDPWD"};
    if (!IsDdnsCredential(password)) return {F::Password, "IDS_DDNS_BADPWD"};
    if (server.empty()) return {F::Server, "IDS_DDNS_NEEDSERVER"};
    // The length test runs first, so an over-long server is refused without asking
    // ddns::IsServiceHost.
    if (server.size() > kMaxDdnsEntry || !ddns::IsServiceHost(server))
        return {F::Server, "IDS_DDNS_BADSERVER"};
    // A default TDdnsEntryFault has field None and a null key, so it converts to false and Confirm
    // goes on to the write.
    return {};
}

TfrmEsy_SetDDNS::TfrmEsy_SetDDNS(TfrmMain* main) : QDialog(main), main_(main) {
    setObjectName("frmEsy_SetDDNS");
    setWindowTitle("Set DDNS ");
    setFixedSize(452, 212);
    auto label = [&](const char* name, const QString& text, QRect r) {
        return Place<QLabel>(this, name, r, text);
    };
    auto field = [&](const char* name, QRect r) {
        auto* e = Place<QLineEdit>(this, name, r);
        // The line edits cap typed text at kMaxDdnsEntry, the same limit the checks apply;
        // trimming and the checks still run on whatever the field holds.
        e->setMaxLength(static_cast<int>(kMaxDdnsEntry));
        return e;
    };
    lblID = label("lblID", "SN:", {14, 17, 90, 22});
    edID = field("edID", {106, 14, 150, 24});
    lblPwdDDNS = label("lblPwdDDNS", "Password:", {14, 51, 90, 22});
    edPwd = field("edPwd", {106, 48, 150, 24});
    edPwd->setEchoMode(QLineEdit::Password);
    chkShowPwd = new QCheckBox("Show", this);
    chkShowPwd->setObjectName("chkShowPwd");
    chkShowPwd->setGeometry(106, 75, 150, 20);
    // Show only switches how the password field echoes; the text in it stays the same.
    connect(chkShowPwd, &QCheckBox::toggled, this,
            [this](bool on) { edPwd->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    Label1 = label("Label1", "DDNS Server:", {14, 105, 90, 22});
    edServer = field("edServer", {106, 102, 150, 24});

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(270, 10, 170, 120);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName("Image1");
    Image1->setProperty("qmImage", true);
    Image1->setGeometry(2, 2, 166, 116);
    Image1->setPixmap(DrawCameraLabel(Image1->size()));
    Label4 = label("Label4", "Found the label on the camera shell", {270, 134, 170, 38});
    Label4->setWordWrap(true);

    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(126, 174, 90, 28);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &TfrmEsy_SetDDNS::Confirm);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(236, 174, 90, 28);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The default error reporter is a message box parented to this dialog. Tests replace it, and
    // Fail skips the message when it is empty.
    showError = [this](const QString& text) { MessageBoxText(text, Tr("IDS_ERROR"), mbIconError, this); };
    TranslateForm(this);
    wait_ = new TAsyncWait(this);
}

void TfrmEsy_SetDDNS::SetCamera(const QString& lanUrl, int family) {
    lanUrl_ = lanUrl;
    family_ = family;
}

// Reports a key through showError. Given a field, it also moves focus there and selects the text
// so the user can retype it at once.
void TfrmEsy_SetDDNS::Fail(const char* key, QLineEdit* field) {
    if (showError) showError(Tr(key));
    if (field) {
        field->setFocus();
        field->selectAll();
    }
}

void TfrmEsy_SetDDNS::Confirm() {
    // Entries are trimmed before the checks, so a password typed with a trailing blank is checked
    // and written without it.
    const std::string account = edID->text().trimmed().toStdString();
    const std::string password = edPwd->text().trimmed().toStdString();
    const std::string server = edServer->text().trimmed().toStdString();
    // An Account or Password fault selects that edit; the only other fault, Server, selects the
    // server edit.
    if (const TDdnsEntryFault fault = CheckDdnsEntries(account, password, server)) {
        QLineEdit* where = fault.field == TDdnsEntryFault::Account    ? edID
                           : fault.field == TDdnsEntryFault::Password ? edPwd
                                                                      : edServer;
        return Fail(fault.key, where);
    }
    // Only a family that takes a DDNS account from the wizard can be written here.
    const family::TCameraFamily& fam = family::FamilyOf(family_);
    // lanUrl_ stays empty until SetCamera is called, so pressing OK before then reports a
    // connection error instead of sending.
    if (!fam.WritesDdns() || lanUrl_.isEmpty()) return Fail("IDS_CANTCONNECT");
    // The worker lambda captures the camera account, the entry and the URL string by value, so the
    // worker reads no widget or member of the dialog.
    const family::TAccount camera{main_->CamUser.toStdString(), main_->CamPwd.toStdString()};
    const family::TDdnsEntry entry{account, password, server};
    const std::string lanUrl = lanUrl_.toStdString();
    // OK stays disabled while the write runs, so a second click cannot start another. The result
    // handler turns it back on before it looks at the outcome.
    btnOK->setEnabled(false);
    wait_->Start(
        [&fam, lanUrl, camera, entry](const TCancelFlag& cancel) {
            family::TExchange x;
            x.cancel = &cancel;
            return fam.WriteDdns(lanUrl, camera, entry, x);
        },
        [this](family::TOutcome outcome) {
            btnOK->setEnabled(true);
            switch (outcome) {
            case family::TOutcome::Done:
                accept();
                return;
            // Both account outcomes mean the camera did not take the main window's user and
            // password, and both read as the same authorisation error.
            case family::TOutcome::UnsafeAccount:
            case family::TOutcome::Account:
                Fail("IDS_ERRAUTH");
                return;
            // A cancelled write ends without a message, and the dialog stays as it is.
            case family::TOutcome::Cancelled:
                return;
            default:
                Fail("IDS_CANTCONNECT");
                return;
            }
        });
}

// True while the write started by Confirm has not yet returned.
bool TfrmEsy_SetDDNS::Writing() const {
    return wait_->Running();
}

void TfrmEsy_SetDDNS::reject() {
    wait_->Stop(); // a write under way ends with the dialog
    QDialog::reject();
}

} // namespace qm
