#include "wizard/AuthInput.h"

#include "discovery/CgiCamera.h"
#include "discovery/CtpSession.h"
#include "discovery/DevInfo.h"
#include "protocols/HttpFetch.h"
#include "protocols/ToolsNet.h"
#include "shell/ui/Busy.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Translate.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace qm {

namespace {

// "http://host:port" -> host and port; none when the URL has no valid address or no port.
bool SplitCameraUrl(const QString& url, std::string& host, std::uint16_t& port, bool portRequired) {
    QUrl u(url);
    if (!u.isValid() || u.scheme() != "http") return false;
    host = u.host().toStdString();
    if (!net::IsDottedIPv4(host)) return false;
    if (u.port() < 0) {
        if (portRequired) return false;
        port = 80;
    } else {
        port = static_cast<std::uint16_t>(u.port());
    }
    return port != 0;
}

} // namespace

TfrmAuthInput::TfrmAuthInput(TfrmMain* main) : QDialog(main), main_(main) {
    setObjectName("frmAuthInput");
    setWindowTitle("Validate Authentication");
    setFixedSize(251, 174);
    auto label = [&](const char* name, const QString& text, QRect r) { return Place<QLabel>(this, name, r, text); };
    Label3 = label("Label3", "Please input the camera's account and password.", {16, 6, 225, 32});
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
    lblTip = label("lblTip", "Username is \"admin\", Password is \"80731\"", {8, 102, 238, 30});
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
    SetFamily(-1);
}

void TfrmAuthInput::SetFamily(int family) {
    family_ = family;
    if (family == dfCtp) lblTip->setText(Tr("IDS_DEFAULTACCOUNT"));
    const int max = family == dfMoI ? 13 : 63;
    edUser->setMaxLength(max);
    edPwd->setMaxLength(max);
}

int TfrmAuthInput::CheckAccount(const QString& userText, const QString& passwordText) {
    if (!verify_) return caAccepted;
    const std::string user = userText.trimmed().toStdString();
    const std::string password = passwordText.trimmed().toStdString();
    std::string host;
    std::uint16_t port = 0;
    switch (family_) {
    case dfMoI:
    case dfBinary: {
        // The camera takes the account unencoded in the query: a value that would change the request
        // is refused, not sent.
        if (!SplitCameraUrl(url_, host, port, false) || !cgi::IsUrlSafe(user) || !cgi::IsUrlSafe(password))
            return caRefused;
        const std::string url = url_.toStdString() + "/get_params.cgi?user=" + user + "&pwd=" + password;
        auto r = RunWithoutFreezing(this, [&] { return http::HttpGetText(url, 5000, user, password); });
        return r.Ok() && r.body.find("var") != std::string::npos ? caAccepted : caRefused;
    }
    case dfCtp: {
        if (!SplitCameraUrl(url_, host, port, true)) return caRefused;
        ctp::TCtpPool& pool = main_->CtpPool();
        return RunWithoutFreezing(this, [&] {
            ctp::TCtpSession session = pool.GetSession(host, port);
            if (!session) return static_cast<int>(caNoConnection);
            // The connection is made with the first exchange: a camera that cannot be reached shows here.
            switch (ctp::Login(*session, user, password)) {
            case ctp::TCtpStatus::Ok: return static_cast<int>(caAccepted);
            case ctp::TCtpStatus::ConnectFailed: return static_cast<int>(caNoConnection);
            default: return static_cast<int>(caRefused);
            }
        });
    }
    case dfCgi: {
        if (!SplitCameraUrl(url_, host, port, false)) return caRefused;
        cgi::TCgiTarget target{mac_.toStdString(), host, port, {}, user, password};
        cgi::TCgiCamera& client = main_->Cgi();
        auto r = RunWithoutFreezing(this, [&] { return client.CheckLogin(target); });
        return r.Ok() ? caAccepted : caRefused;
    }
    default: return caRefused;  // no request exists for the family
    }
}

void TfrmAuthInput::Confirm() {
    if (CheckAccount(edUser->text(), edPwd->text()) == caAccepted) {
        accept();
        return;
    }
    if (showError) showError(Tr("IDS_ERRACCESS"));
}

} // namespace qm

namespace qm {

bool ConfirmCameraAccount(TfrmMain& main, const TDevInfo& camera) {
    TfrmAuthInput dlg(&main);
    dlg.SetVerify(true);
    dlg.SetFamily(camera.Family);
    dlg.SetMac(QString::fromStdString(camera.Mac));
    dlg.SetCameraUrl("http://" + QString::fromStdString(camera.IP) + ":" + QString::number(camera.HttpPort));
    dlg.edUser->setText(main.CamUser);
    dlg.edPwd->setText(main.CamPwd);
    if (dlg.CheckAccount(main.CamUser, main.CamPwd) != TfrmAuthInput::caAccepted && dlg.exec() != QDialog::Accepted)
        return false;
    main.CamUser = dlg.edUser->text().trimmed();
    main.CamPwd = dlg.edPwd->text().trimmed();
    return true;
}

} // namespace qm
