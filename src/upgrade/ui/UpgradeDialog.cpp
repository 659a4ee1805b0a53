#include "upgrade/ui/UpgradeDialog.h"

#include "families/Family.h"
#include "protocols/CancelFlag.h"
#include "shell/OptionFile.h"
#include "shell/StrResource.h"
#include "shell/ui/Async.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"
#include "upgrade/UpgradePackage.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>

namespace qm {

namespace {

constexpr const char* kDefaultFilter = "Upgrade package(*.bin)|*.bin";

// "text|pattern|text|pattern" as the file dialog's "text (pattern);;..." list.
QString QtFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

QString TextOr(std::string_view key, std::string_view fallback) {
    const std::string text = GetStrRes(key);
    return QString::fromStdString(text.empty() ? std::string(fallback) : text);
}

} // namespace

TfrmUpgradeSoft::TfrmUpgradeSoft(TfrmMain* main, QWidget* parent)
    : QDialog(parent ? parent : main), main_(main) {
    setObjectName("frmUpgradeSoft");
    setWindowTitle("Upgrade Firmware");
    setFixedSize(445, 160);
    RadioButton2 = new QRadioButton("Embedded Web UI Firmware", this);
    RadioButton2->setObjectName("RadioButton2");
    RadioButton2->setGeometry(8, 9, 240, 20);
    RadioButton2->setChecked(true);
    RadioButton1 = new QRadioButton("System Firmware", this);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->setGeometry(256, 9, 180, 20);
    Label1 = new QLabel("Source File:", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(11, 39, 84, 20);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(96, 35, 305, 24);
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    BitBtn1->setGeometry(402, 32, 30, 28);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Browse(); });
    BitBtn2 = new QPushButton("&Upgrade", this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setGeometry(98, 78, 110, 30);
    connect(BitBtn2, &QPushButton::clicked, this, [this] { Upgrade(); });
    BitBtn3 = new QPushButton("&Exit", this);
    BitBtn3->setObjectName("BitBtn3");
    BitBtn3->setGeometry(238, 78, 110, 30);
    connect(BitBtn3, &QPushButton::clicked, this, [this] { reject(); });
    pbUpgrade = new QProgressBar(this);
    pbUpgrade->setObjectName("pbUpgrade");
    pbUpgrade->setGeometry(11, 118, 330, 18);
    pbUpgrade->setTextVisible(false);
    pbUpgrade->hide();
    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setProperty("qmNoKey", true);
    lblStatus->setGeometry(11, 136, 420, 20);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(348, 113, 86, 28);
    btnCancel->hide();
    connect(btnCancel, &QPushButton::clicked, this, [this] { CancelUpgrade(); });
    wait_ = new TAsyncWait(this);

    messageBox = [this](const QString& text, const QString& caption, int style) {
        return MessageBoxText(text, caption, style, this);
    };
    pickFile = [this](const QString& filter) {
        return QFileDialog::getOpenFileName(this, windowTitle(), QFileInfo(Edit1->text().trimmed()).path(),
                                            QtFilter(filter));
    };
    TranslateForm(this);
    filter_ = kDefaultFilter;
    if (TStrResource* store = TStrResource::Installed())
        if (auto file = store->CurrentFile())
            filter_ = QString::fromStdString(
                file->ReadString("Form_frmUpgradeSoft", "OpenDialog1.Filter", kDefaultFilter));

    // A key of the user's own for the socket upgrade's scrambling, when the option file names one.
    if (main_) {
        TOptionFile options("option.ini", main_->ProgramDirOf("option.ini").toStdString(),
                            main_->UserDir().toStdString());
        sessionOptions.key = upgrade::ScrambleKeyOrDefault(options.ReadString(
            std::string(upgrade::kScrambleKeySection), std::string(upgrade::kScrambleKeyName), ""));
    }
}

TfrmUpgradeSoft::~TfrmUpgradeSoft() {
    // An HTTP upload stops at its next progress report, a socket upgrade at its next wait; both threads
    // are joined before the dialog goes.
    wait_->Stop();
    session_.reset();
}

void TfrmUpgradeSoft::SetCamera(int family, const QString& host, quint16 port, const QString& user,
                                const QString& password) {
    family_ = family;
    host_ = host;
    port_ = port;
    user_ = user;
    password_ = password;
}

QString TfrmUpgradeSoft::FileFilter() const {
    // The language files' filter offers ".bin" files; a family whose firmware comes in files of
    // another extension gets that one in its place.
    const std::string_view extension = family::FamilyOf(family_).FirmwareExtension();
    return QString(filter_).replace(
        "bin", QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size())));
}

void TfrmUpgradeSoft::Browse() {
    if (!pickFile) return;
    const QString path = pickFile(FileFilter());
    if (!path.isEmpty()) Edit1->setText(QFileInfo(path).absoluteFilePath());
}

int TfrmUpgradeSoft::Message(const QString& text, const char* captionKey, int style) {
    return messageBox ? messageBox(text, Tr(captionKey), style) : idOk;
}

void TfrmUpgradeSoft::Running(bool on, bool cancellable) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{RadioButton1, RadioButton2, Edit1, BitBtn1, BitBtn2, BitBtn3})
        w->setEnabled(!on);
    pbUpgrade->setVisible(on);
    btnCancel->setVisible(on && cancellable);
    btnCancel->setEnabled(true);
    if (!on) lblStatus->clear();
}

void TfrmUpgradeSoft::Upgrade() {
    if (Busy()) return;
    const QString path = Edit1->text().trimmed();
    switch (family::FamilyOf(family_).UpgradeRoute()) {
    case family::TUpgradeRoute::CtpSession:
        if (path.isEmpty() || !QFileInfo(path).isFile()) return; // nothing chosen yet
        UpgradeBySocket(path);
        return;
    case family::TUpgradeRoute::HttpUpload:
    case family::TUpgradeRoute::None:
        // The editor offers no upgrade for a family without a route; a camera of one that comes here
        // all the same gets the CGI client's upload, which UploadFirmware uses for every family it
        // does not know by name.
        UploadByHttp(path, RadioButton1->isChecked());
        return;
    }
}

void TfrmUpgradeSoft::UploadByHttp(const QString& path, bool system) {
    const upgrade::TFirmwarePart part =
        system ? upgrade::TFirmwarePart::System : upgrade::TFirmwarePart::WebUi;
    const std::string file = path.toStdString();
    // Checked whole before a byte goes out: readable, of the kind the camera takes, and of a size a
    // firmware can have.
    if (upgrade::CheckUploadFile(family_, part, file) != upgrade::TFileCheck::Ok) {
        Message(Tr("IDS_ERRFILE"), "IDS_ERROR", mbIconError);
        return;
    }
    if (QFileInfo(path).size() > static_cast<qint64>(upgrade::kMaxPackageSize)) {
        Message(Tr("IDS_ERRFILE") + "\n" + Tr("IDS_UPG_TOOLARGE"), "IDS_ERROR", mbIconError);
        return;
    }
    upgrade::THttpUpgradeTarget target;
    target.family = family_;
    target.host = host_.toStdString();
    target.port = port_;
    target.user = user_.trimmed().toStdString();
    target.password = password_.trimmed().toStdString();
    const cgi::TCgiCamera* client = main_ ? &main_->Cgi() : nullptr;
    const auto timeout = httpTimeout;

    state_ = State::Uploading;
    wholeFileSent_ = false;
    Running(true, true);
    pbUpgrade->setRange(0, 0); // until the size of the request is known
    lblStatus->setText(TextOr("IDS_UPG_SENDING", "Sending the file to the camera..."));
    TAsyncWait* wait = wait_;
    wait_->Start(
        [wait, this, target, part, file, client, timeout](const TCancelFlag& cancel) {
            std::uint64_t shown = 1001;
            const http::UploadProgress progress = [&](std::uint64_t sent, std::uint64_t total) {
                // A cut request leaves the camera's firmware as it was. Once the whole file is out the
                // camera takes it whatever this side does: the answer then tells how it went.
                if (cancel.Raised() && (total == 0 || sent < total)) return false;
                if (total == 0) return true;
                // The bar moves in steps of one per mille; reports in between are not passed on.
                const std::uint64_t permille = std::min(sent, total) * 1000 / total;
                if (permille != shown) {
                    shown = permille;
                    wait->Post([this, sent, total] { ShowUploadProgress(sent, total); });
                }
                return true;
            };
            return upgrade::UploadFirmware(target, part, file, client, timeout, progress);
        },
        [this](const upgrade::THttpUpgradeResult& r) { UploadEnded(r); });
}

void TfrmUpgradeSoft::ShowUploadProgress(std::uint64_t sent, std::uint64_t total) {
    if (state_ != State::Uploading && state_ != State::Stopping) return;
    pbUpgrade->setRange(0, 1000);
    pbUpgrade->setValue(static_cast<int>(std::min(sent, total) * 1000 / total));
    if (sent >= total) {
        wholeFileSent_ = true;
        btnCancel->setEnabled(false); // too late: the camera has the file
    }
}

void TfrmUpgradeSoft::UploadEnded(const upgrade::THttpUpgradeResult& r) {
    Running(false, false);
    state_ = State::Idle;
    if (r.error == upgrade::THttpUpgradeError::Cancelled) {
        // Stopped before the camera had the whole file: it keeps its firmware.
        Message(TextOr("IDS_UPG_STOPPED", "The upload was stopped; the camera keeps its firmware."),
                "IDS_INFORMATION", mbIconInformation);
        return;
    }
    if (r.Ok()) {
        state_ = State::Done;
        Message(Tr("IDS_UPGRADESUCC"), "IDS_INFORMATION", mbIconInformation);
        accept();
        return;
    }
    if (r.error == upgrade::THttpUpgradeError::BadFile)
        Message(Tr("IDS_ERRFILE"), "IDS_ERROR", mbIconError);
    else
        Message(Tr("IDS_UPGRADEFAIL"), "IDS_ERROR", mbIconError);
}

void TfrmUpgradeSoft::UpgradeBySocket(const QString& path) {
    // The whole package is read and checked before the camera is touched: "exit" puts it into upgrade
    // mode, from which a bad package could not bring it back.
    state_ = State::Checking;
    Running(true, false);
    pbUpgrade->setRange(0, 0);
    lblStatus->setText(TextOr(upgrade::PhaseKey(upgrade::TUpgradePhase::CheckPackage),
                              upgrade::PhaseText(upgrade::TUpgradePhase::CheckPackage)));
    const std::string file = path.toStdString();
    wait_->Start(
        [file](const TCancelFlag&) {
            upgrade::TPackage package; // the session reads the file again itself
            return upgrade::ReadPackage(file, package);
        },
        [this, file](const upgrade::TPackageCheck& check) { PackageChecked(file, check); });
}

void TfrmUpgradeSoft::PackageChecked(const std::string& file, const upgrade::TPackageCheck& check) {
    if (state_ == State::Stopping || !check.Ok()) {
        Running(false, false);
        state_ = State::Idle;
        if (!check.Ok())
            Message(Tr("IDS_UPGRADEFAIL") + "\n" + Tr("IDS_UPG_BADPACKAGE") + "\n" +
                        QString::fromStdString(check.Reason()),
                    "IDS_ERROR", mbIconError);
        return; // cancelled while the package was read: nothing was sent
    }

    upgrade::TUpgradeTarget target{host_.toStdString(), port_, user_.trimmed().toStdString(),
                                   password_.trimmed().toStdString()};
    session_ = std::make_unique<upgrade::TUpgradeSession>(file, target, sessionOptions);
    state_ = State::Uploading;
    Running(true, true);
    // The session reports from its own thread; both calls are queued to the dialog and dropped with it.
    session_->Start(
        [this](const upgrade::TUpgradeProgress& p) {
            QMetaObject::invokeMethod(
                this, [this, p] { ShowProgress(p); }, Qt::QueuedConnection);
        },
        [this](const upgrade::TUpgradeResult& r) {
            QMetaObject::invokeMethod(
                this, [this, r] { SessionEnded(r); }, Qt::QueuedConnection);
        });
}

void TfrmUpgradeSoft::SessionEnded(const upgrade::TUpgradeResult& r) {
    session_.reset(); // its thread has nothing left to do but end
    Running(false, false);
    state_ = State::Idle;

    if (r.Ok()) {
        state_ = State::Done;
        Message(Tr("IDS_UPGRADESUCC"), "IDS_INFORMATION", mbIconInformation);
        accept();
        return;
    }
    if (r.error == upgrade::TUpgradeError::CreateSocket) {
        Message(Tr("IDS_CREATESOCKETERR"), "IDS_ERROR", mbIconError);
        return;
    }
    // Where the camera stands decides what the user has to do next.
    QString text = Tr("IDS_UPGRADEFAIL");
    switch (r.camera) {
    case upgrade::TCameraState::InUpgradeMode:
        text += "\n" + Tr("IDS_UPG_INUPGRADEMODE");
        break;
    case upgrade::TCameraState::Transferred:
        text += "\n" + Tr("IDS_UPG_NOTBACK");
        break;
    default:
        break;
    }
    if (!r.detail.empty()) text += "\n(" + QString::fromStdString(r.detail) + ")";
    Message(text, "IDS_ERROR", mbIconError);
}

void TfrmUpgradeSoft::ShowProgress(const upgrade::TUpgradeProgress& p) {
    if (state_ != State::Uploading) return;
    QString text = TextOr(p.phaseKey, upgrade::PhaseText(p.phase));
    if (p.phase == upgrade::TUpgradePhase::WaitCamera && p.attempt > 0)
        text += " (" + QString::number(p.attempt) + ")";
    lblStatus->setText(text);
    if (p.bytesTotal > 0 && p.phase == upgrade::TUpgradePhase::Transfer) {
        pbUpgrade->setRange(0, 1000);
        pbUpgrade->setValue(static_cast<int>(p.bytesDone * 1000 / p.bytesTotal));
    } else if (p.phase != upgrade::TUpgradePhase::Transfer) {
        pbUpgrade->setRange(0, 0);
    }
    if (progressSeen) progressSeen(p);
}

void TfrmUpgradeSoft::CancelUpgrade() {
    switch (state_) {
    case State::Checking:
        wait_->Cancel();
        break;
    case State::Uploading:
        if (session_)
            session_->Cancel();
        else if (wholeFileSent_)
            return; // the camera has the file; its answer decides
        else
            wait_->Cancel();
        break;
    default:
        return;
    }
    state_ = State::Stopping;
    btnCancel->setEnabled(false);
    lblStatus->setText(TextOr("IDS_UPG_CANCELLING", "Cancelling..."));
}

void TfrmUpgradeSoft::reject() {
    // The dialog stays until the transfer under way has ended; Escape cancels it.
    if (Busy()) {
        CancelUpgrade();
        return;
    }
    QDialog::reject();
}

void TfrmUpgradeSoft::closeEvent(QCloseEvent* event) {
    if (Busy()) {
        CancelUpgrade();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool RunUpgradeDialog(TfrmMain& main, QWidget* parent, int family, const QString& host, quint16 port,
                      const QString& user, const QString& password) {
    TfrmUpgradeSoft dlg(&main, parent);
    dlg.SetCamera(family, host, port, user, password);
    return dlg.exec() == QDialog::Accepted;
}

} // namespace qm
