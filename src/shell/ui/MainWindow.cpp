#include "shell/ui/MainWindow.h"

#include "discovery/CgiCamera.h"
#include "discovery/CtpSession.h"
#include "discovery/DiscoveryManager.h"
#include "families/Family.h"
#include "protocols/StartupTrace.h"
#include "protocols/Tools.h"
#include "shell/Oem.h"
#include "shell/OptionFile.h"
#include "shell/SingleInstance.h"
#include "shell/StrResource.h"
#include "shell/ui/PageBase.h"
#include "shell/ui/Translate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QPixmap>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

QString WithSlash(QString dir) {
    if (!dir.isEmpty() && !dir.endsWith('/')) dir += '/';
    return dir;
}

TLinkLabel* MakeLink(QWidget* parent, const char* name, int x, int y) {
    auto* l = new TLinkLabel(parent, name, QColor(106, 106, 106));
    l->move(x, y);
    return l;
}

} // namespace

TfrmMain::TfrmMain(TMainSetup setup)
    : QWidget(nullptr), setup_(std::move(setup)), ctpPool_(std::make_unique<ctp::TCtpPool>()) {
    cgi::TCgiConfig cgiConfig;
    if (setup_.cgiNet) cgiConfig.net = *setup_.cgiNet;
    cgi_ = std::make_unique<cgi::TCgiCamera>(cgiConfig);
    setObjectName("frmMain");
    setWindowTitle("Quillmoor");
    setup_.programDir = WithSlash(setup_.programDir);
    if (setup_.localeName.isEmpty()) setup_.localeName = QLocale::system().name();
    BuildControls();
}

TfrmMain::~TfrmMain() {
    // Pages are children of plContent and go with the window; the discovery owner stops it first.
    // Waiting CTP exchanges end at once, so pages that join their checks do not hold up the exit.
    ctpPool_->Shutdown();
    qDeleteAll(hosted_);
    hosted_.clear();
    // The socket goes before the lock: once the lock is free, a new instance makes its own socket under
    // the same name, which closing ours later would remove.
    delete raiseServer_;
    raiseServer_ = nullptr;
    instance_.reset();
}

void TfrmMain::BuildControls() {
    setFixedSize(652, 493);
    setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    auto* Panel2 = new QFrame(this);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(0, 0, 652, 43);
    Panel2->setAutoFillBackground(true);
    Panel2->setStyleSheet("#Panel2 { background: rgb(62,62,62); }");

    lblCaption = new QLabel(Panel2);
    lblCaption->setObjectName("lblCaption");
    lblCaption->setProperty("qmNoKey", true); // shows the page's caption
    lblCaption->setGeometry(8, 9, 380, 29);
    QFont cf = lblCaption->font();
    cf.setBold(true);
    cf.setPixelSize(21);
    lblCaption->setFont(cf);
    lblCaption->setStyleSheet("color: white; background: transparent;");

    Image1 = new QLabel(Panel2);
    Image1->setObjectName("Image1");
    Image1->setProperty("qmImage", true);
    Image1->setGeometry(458, 1, 186, 39);
    Image1->setScaledContents(true);
    Image1->setCursor(Qt::PointingHandCursor);

    plContent = new QFrame(this);
    plContent->setObjectName("plContent");
    plContent->setGeometry(0, 43, 652, 394);
    plContent->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    auto* Panel4 = new QFrame(this);
    Panel4->setObjectName("Panel4");
    Panel4->setGeometry(0, 437, 652, 31);
    lblAdv = MakeLink(Panel4, "lblAdv", 190, 8);
    lblAdv->setText("Advance");
    lblClose = MakeLink(Panel4, "lblClose", 604, 8);
    lblClose->setText("Exit");
    connect(lblAdv, &TLinkLabel::activated, this, &TfrmMain::OnAdvClicked);
    connect(lblClose, &TLinkLabel::activated, this, [this] {
        if (hosted_.isEmpty() || hosted_.first()->CanClose()) close();
    });

    Panel3 = new QLabel(this);
    Panel3->setObjectName("Panel3");
    Panel3->setProperty("qmNoKey", true); // the distributor's text unless a language file has one
    Panel3->setGeometry(0, 468, 652, 25);
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setAlignment(Qt::AlignCenter);
    Panel3->setAutoFillBackground(true);
    Panel3->setStyleSheet("#Panel3 { background: rgb(224,224,224); }");
}

void TfrmMain::LoadLogo() {
    Image1->clear();
    QPixmap logo;
    QString path = ProgramDirOf("logofind.bmp") + "logofind.bmp";
    if (QFile::exists(path) && logo.load(path)) Image1->setPixmap(logo);
    Image1->setVisible(!logo.isNull());
    // Long captions in wide fonts take the room a missing logo leaves.
    lblCaption->resize(logo.isNull() ? 636 : 446, lblCaption->height());
}

QString TfrmMain::ProgramDirOf(const QString& name) const {
    if (!setup_.programDir.isEmpty()) return setup_.programDir;
    return QString::fromStdString(tools::ProgramDirOf(name.toStdString()));
}

QString TfrmMain::LanguageFromLocale(const QString& localeName) {
    // The locale stands where other systems read the code page: 936 zh_CN, 950 zh_TW, 932 ja, ...
    const QString n = localeName.toLower();
    if (n.startsWith("zh_tw") || n.startsWith("zh_hk") || n.startsWith("zh_mo")) return "b5";
    if (n.startsWith("zh")) return "cn";
    if (n.startsWith("ja")) return "jp";
    if (n.startsWith("fr")) return "fr";
    if (n.startsWith("it")) return "Ita";
    if (n.startsWith("es")) return "spa";
    return "en";
}

bool TfrmMain::Initialize() {
    LoadLogo();

    // OEM values are read once, while the language is still English. The English file wins over the
    // plain one wherever the two lie.
    QString oemDir = ProgramDirOf("oemopt_en.dat");
    if (!QFile::exists(oemDir + "oemopt_en.dat")) oemDir = ProgramDirOf("oemopt.dat");
    QString website = QString::fromStdString(oem::ReadOemText("website", oemDir.toStdString(), "en"));
    Panel3->setText(website);
    Panel3->setVisible(!website.isEmpty());
    StartupPhase("logo-oem");

    // Language folders of runs that were killed before they could remove theirs.
    TStrResource::RemoveStaleLangDirs(std::string(), setup_.tempDir.toStdString());
    strings_ = std::make_unique<TStrResource>(std::string(), setup_.tempDir.toStdString());
    StartupPhase("language-files");
    if (!strings_->Ok()) {
        // Without its language files the program has no texts to say this in.
        QString text =
            "Quillmoor could not write its language files to the temporary folder (" +
            QString::fromStdString(strings_->LangDir().empty() ? tools::TempPath() : strings_->LangDir()) +
            "). Texts will be missing.";
        if (setup_.warn)
            setup_.warn(text, "Error");
        else
            MessageBoxText(text, "Error", mbIconError);
    }

    TOptionFile options("option.ini", ProgramDirOf("option.ini").toStdString(), setup_.userDir.toStdString());
    std::string code = setup_.language.toStdString();
    if (code.empty()) code = options.ReadString("Global", "lan", "");
    if (code.empty()) {
        code = LanguageFromLocale(setup_.localeName).toStdString();
        if (!strings_->HasLanguageFile(code)) code = "en";
    }
    strings_->SetLanguage(code); // a stored code without a file falls back to English
    StartupPhase("language-chosen");

    QString title = QString::fromStdString(strings_->GetLangText("Form_frmMain", "Caption"));
    if (title.isEmpty()) title = windowTitle();
    if (!SingleInstanceCheck(title)) return false;
    StartupPhase("single-instance");
    // Only the running instance's store serves the program's lookups.
    TStrResource::Install(strings_.get());

    TranslateMain();
    StartupPhase("translated");
    // The skin file beside the program (program path + ".mskn") is for the skinning layer, which this
    // build does not have.

    languageList_.clear();
    for (const auto& path : strings_->BuildLanguageList())
        languageList_ << QString::fromStdString(path);
    QApplication::setApplicationDisplayName(windowTitle());
    StartupPhase("language-list");

    WizardAuthorized = false;
    CameraNumber = 1;
    // The advanced window owns discovery, which starts at once; its controls wait until it shows.
    HostPage("TfrmAdv_Main");
    StartupPhase("discovery");
    ShowPage("TfrmSel_Mode");
    StartupPhase("welcome-page");
    if (setup_.advanced || options.ReadBool("DevFind", "advmode", false)) SwitchMode(true);
    return true;
}

bool TfrmMain::SingleInstanceCheck(const QString& title) {
    instance_ = std::make_unique<TInstanceLock>("quillmoor", setup_.runtimeDir.toStdString());
    if (instance_->Acquired()) {
        ListenForRaise();
        return true;
    }
    QString text = QString::fromStdString(strings_->GetStrRes("IDS_RUNNED"));
    text.replace("%s", title);
    QString caption = QString::fromStdString(strings_->GetStrRes("IDS_WARNING"));
    if (setup_.warn)
        setup_.warn(text, caption);
    else
        MessageBoxText(text, caption, mbIconWarning);
    // Ask the running instance to bring its window to the front.
    QLocalSocket sock;
    sock.connectToServer(QString::fromStdString(instance_->ServerName()));
    if (sock.waitForConnected(1000)) {
        sock.write("raise\n");
        sock.waitForBytesWritten(1000);
        sock.disconnectFromServer();
    }
    return false;
}

void TfrmMain::ListenForRaise() {
    QString name = QString::fromStdString(instance_->ServerName());
    QLocalServer::removeServer(name); // a socket left by a crashed run; we hold the lock, so it is stale
    raiseServer_ = new QLocalServer(this);
    // In a folder only we can enter (the runtime folder) nobody else reaches the socket; elsewhere Qt
    // makes it ours alone, through a private folder it binds in first.
    struct stat dir {};
    const std::string socketDir = QFileInfo(name).absolutePath().toStdString();
    if (::lstat(socketDir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != ::getuid() ||
        (dir.st_mode & 077) != 0)
        raiseServer_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!raiseServer_->listen(name)) return;
    connect(raiseServer_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* c = raiseServer_->nextPendingConnection()) {
            connect(c, &QLocalSocket::readyRead, this, [this, c] {
                if (c->readAll().startsWith("raise")) {
                    showNormal();
                    raise();
                    activateWindow();
                }
                c->disconnectFromServer();
            });
            connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
        }
    });
}

void TfrmMain::RegisterPage(const QString& className, PageFactory factory) {
    pages_[className.toLower()] = PageEntry{std::move(factory), nullptr};
}

TfrmPageBase* TfrmMain::Page(const QString& className) const {
    auto it = pages_.find(className.toLower());
    return it == pages_.end() ? nullptr : it->page;
}

TfrmPageBase* TfrmMain::VisiblePage() const {
    for (TfrmPageBase* p : hosted_)
        if (!p->isHidden()) return p; // also before the main window itself is first shown
    return nullptr;
}

TfrmPageBase* TfrmMain::HostPage(const QString& className) {
    auto it = pages_.find(className.toLower());
    if (it == pages_.end()) return nullptr;
    if (!it->page) {
        it->page = it->factory(this);
        it->page->setParent(plContent);
        it->page->hide();
        hosted_ << it->page;
        TranslateForm(it->page);
    }
    return it->page;
}

void TfrmMain::ShowPage(const QString& className) {
    if (!pages_.contains(className.toLower())) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TfrmPageBase* previous = VisiblePage();
    TfrmPageBase* page = HostPage(className);
    page->setGeometry(plContent->contentsRect());
    if (className.compare("TfrmAdv_Main", Qt::CaseInsensitive) != 0 &&
        className.compare("TfrmSel_Mode", Qt::CaseInsensitive) != 0)
        TranslateMain();
    lblCaption->setText(page->windowTitle());
    page->show();
    if (previous && previous != page) previous->hide();
    QApplication::restoreOverrideCursor();
}

void TfrmMain::TranslateMain() {
    TranslateForm(this);
    ShowModeLink();
    // Link texts differ in length between languages: fit them, the exit link flush right.
    lblAdv->adjustSize();
    lblClose->adjustSize();
    lblClose->move(width() - 12 - lblClose->width(), lblClose->y());
}

void TfrmMain::RetranslateAll() {
    TranslateMain();
    QApplication::setApplicationDisplayName(windowTitle());
    for (TfrmPageBase* p : hosted_)
        TranslateForm(p);
    if (TfrmPageBase* v = VisiblePage()) lblCaption->setText(v->windowTitle());
}

void TfrmMain::OnAdvClicked() {
    SwitchMode(advTag_ == 1);
}

void TfrmMain::SwitchMode(bool advanced) {
    ShowPage(advanced ? "TfrmAdv_Main" : "TfrmSel_Mode");
    advTag_ = advanced ? 2 : 1;
    // The link names the mode it switches to.
    modeLinkKey_ = advanced ? "IDS_WZ" : "IDS_AM";
    ShowModeLink();
}

void TfrmMain::ShowModeLink() {
    if (modeLinkKey_) lblAdv->setText(Tr(modeLinkKey_));
    lblAdv->adjustSize();
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    if (Configuring) {
        // A camera in the middle of taking its settings must not be left half-configured.
        e->ignore();
        const QString text = Tr("IDS_CLOSEBUSY"), caption = Tr("IDS_WARNING");
        if (setup_.warn)
            setup_.warn(text, caption);
        else
            MessageBoxText(text, caption, mbIconWarning, this);
        return;
    }
    e->accept();
}

TfrmMain::TNetwork TfrmMain::NetworkFor(const TDevInfo& camera) const {
    if (AdapterNetworkOf)
        if (auto own = AdapterNetworkOf(camera)) return *own;
    return {ComputerIP, ComputerMask, ComputerGate};
}

const TDevInfo* TfrmMain::CurrentCamera() const {
    if (!discovery_ || SelMac.isEmpty()) return nullptr;
    return discovery_->FindByMac(SelMac.toStdString());
}

QString TfrmMain::CameraLanUrl(const TDevInfo& r) {
    QString url = "http://" + QString::fromStdString(r.IP);
    if (r.HttpPort != 80) url += ":" + QString::number(r.HttpPort);
    return url;
}

QString TfrmMain::CameraDdnsUrl(const TDevInfo& r) {
    return QString::fromStdString(family::FamilyOf(r).InternetAddress(r, {}));
}

} // namespace qm
