#include "router/ui/PortForwardDialog.h"

#include "discovery/DevInfo.h"
#include "families/Family.h"
#include "protocols/Tools.h"
#include "router/PluginCall.h"
#include "shell/CodePage.h"
#include "shell/StrResource.h"
#include "shell/ui/Busy.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Translate.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

namespace qm {

namespace {

namespace fs = std::filesystem;

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Router logins are sent in the Chinese code page the plug-ins expect; a text without a form there is
// sent as it is.
std::string AnsiText(const QString& text) {
    const std::string utf8 = text.toStdString();
    auto ansi = cp::FromUtf8(utf8, "GBK");
    return ansi ? *ansi : utf8;
}

// Enables a button again when the handler ends, however it ends.
struct ReEnable {
    QPushButton* button;
    ~ReEnable() { button->setEnabled(true); }
};

} // namespace

template <typename F> auto TfrmPortForward::Blocking(F&& fn) {
    ++busy_;
    auto result = RunWithoutFreezing(this, std::forward<F>(fn));
    --busy_;
    return result;
}

TfrmPortForward::TfrmPortForward(TfrmMain* main, MessageHook messages)
    : QDialog(main), messageBox(std::move(messages)), main_(main) {
    if (!messageBox)
        messageBox = [this](const char* text, const char* caption, int style) {
            return ResMessageBox(text, caption, style, this);
        };
    BuildControls();
    TranslateForm(this);
    LoadCatalogue();
}

TfrmPortForward::~TfrmPortForward() = default;

void TfrmPortForward::BuildControls() {
    setObjectName("frmPortForward");
    setWindowTitle("Port Mapping of Router");
    setFixedSize(365, 256);
    setModal(true);
    auto label = [&](const char* name, const QString& text, QRect r) { return Place<QLabel>(this, name, r, text); };
    auto button = [&](const char* name, const QString& text, QRect r) { return Place<QPushButton>(this, name, r, text); };
    Label1 = label("Label1", "Router brand\xEF\xBC\x9A", {24, 36, 100, 22});
    cmbRouter = new QComboBox(this);
    cmbRouter->setObjectName("cmbRouter");
    cmbRouter->setEditable(false);
    cmbRouter->setGeometry(128, 33, 140, 26);
    BitBtn3 = button("BitBtn3", "&New Version", {272, 33, 86, 26});
    BitBtn3->setFlat(true);
    BitBtn3->setCursor(Qt::PointingHandCursor);
    BitBtn3->setStyleSheet("QPushButton { color: blue; border: none; text-decoration: underline; }");
    Label2 = label("Label2", "User Name:", {24, 84, 100, 22});
    edtUser = new QLineEdit("admin", this);
    edtUser->setObjectName("edtUser");
    edtUser->setGeometry(128, 81, 140, 26);
    Label3 = label("Label3", "Password:", {24, 128, 100, 22});
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setGeometry(128, 125, 140, 26);
    BitBtn1 = button("BitBtn1", "&OK", {84, 196, 90, 30});
    BitBtn1->setDefault(true);
    BitBtn2 = button("BitBtn2", "&Cancel", {192, 196, 90, 30});
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmPortForward::OnOkClicked);
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmPortForward::reject);
    connect(BitBtn3, &QPushButton::clicked, this, &TfrmPortForward::OnNewVersionClicked);
    if (main_) move(main_->geometry().center() - rect().center());
}

std::string TfrmPortForward::RouterDir() const {
    return router::RouterDir(main_ ? main_->ProgramDir().toStdString() : tools::ExeDir());
}

void TfrmPortForward::LoadCatalogue() {
    const std::string programDir = main_ ? main_->ProgramDir().toStdString() : tools::ExeDir();
    urls_ = router::LoadDownloadUrls(programDir);
    const std::string dir = RouterDir();
    const std::string catalogue = dir + router::kCatalogueFileName;
    if (!IsFile(catalogue)) {
        const std::string url = urls_.routerListUrl;
        const router::TDownloadOptions options = downloadOptions;
        Blocking([&] { return tools::ForceDirs(dir) && router::DownloadToFile(url, catalogue, options); });
    }
    if (!IsFile(catalogue)) {
        Message("IDS_READROUTER_ERROR", "IDS_ERROR", mbIconError);
        return;
    }
    const std::string lang = main_ ? main_->Strings().Code() : std::string("en");
    router::ReadRouterCatalogue(catalogue, lang, routers_);
    for (std::size_t i = 0; i < routers_.size(); ++i)
        cmbRouter->addItem(QString::fromStdString(routers_[i].name), static_cast<int>(i));
    if (cmbRouter->count() > 0) cmbRouter->setCurrentIndex(0);
}

const router::TRouter* TfrmPortForward::SelectedRouter() const {
    const int i = cmbRouter->currentIndex();
    if (i < 0) return nullptr;
    const int entry = cmbRouter->itemData(i).toInt();
    return entry >= 0 && entry < static_cast<int>(routers_.size()) ? &routers_[entry] : nullptr;
}

bool TfrmPortForward::AddWantedMapping(const QString& ip, const QString& port, const QString& protocol) {
    return mapping_.AddWantedMapping(ip.toStdString(), port.toStdString(), protocol.toStdString());
}

int TfrmPortForward::Message(const char* textKey, const char* captionKey, int style) {
    return messageBox ? messageBox(textKey, captionKey, style) : idOk;
}

void TfrmPortForward::ShowPluginError(int code) {
    Message(router::PluginResultMessageKey(code), "IDS_ERROR", mbIconError);
}

void TfrmPortForward::OnOkClicked() {
    const router::TRouter* selected = SelectedRouter();
    if (!selected) {
        Message("IDS_SELECTROUTER_ERROR", "IDS_ERROR", mbIconError);
        cmbRouter->setFocus();
        return;
    }
    if (edtUser->text().isEmpty()) {
        Message("IDS_NOUSER", "IDS_ERROR", mbIconError);
        edtUser->setFocus();
        return;
    }
    const std::string library = RouterDir() + selected->pluginFile;
    if (!IsFile(library)) {
        Message("IDS_DLL_NOTFOUND", "IDS_ERROR", mbIconError);
        return;
    }
    if (mapping_.dsNeed.empty()) {
        Message("IDS_SELECTPORT_ERROR", "IDS_ERROR", mbIconError);
        return;
    }

    const router::TPluginCallArgs args{RouterIP.toStdString(), AnsiText(edtUser->text()),
                                       AnsiText(edtPassword->text())};
    std::string document;
    int code =
        Blocking([&] { return router::CallRouterPlugin(library, QM_PLUGIN_EXPORT_GET, args, document); });
    if (code != qmPluginOk) {
        ShowPluginError(code);
        return;
    }
    // Marks of an earlier press describe the router as it was then; judged again against what it
    // holds now, a mapping the router lost meanwhile is written again.
    mapping_.ResetWantedMarks();
    if (!mapping_.ParseRouterReply(document)) {
        Message("IDS_GETROUTER_ERROR", "IDS_ERROR", mbIconError);
        return;
    }
    if (mapping_.CheckConflicts()) {
        if (Message("IDS_PORT_USING", "IDS_ERROR", mbYesNo | mbIconQuestion) != idYes) return;
        mapping_.MarkConflictsForDeletion();
    }
    mapping_.AppendWantedToRouter();
    std::string request = mapping_.BuildRequestXml();
    if (request.empty()) {
        Message("IDS_CREATEXML_ERROR", "IDS_ERROR", mbIconError);
        return;
    }
    if (!router::FitsExchangeBuffer(request)) {
        Message("IDS_PORTTABLE_TOOLARGE", "IDS_ERROR", mbIconError);
        return;
    }

    const std::string sent = request;
    code = Blocking([&] { return router::CallRouterPlugin(library, QM_PLUGIN_EXPORT_SET, args, request); });
    if (code != qmPluginOk) {
        ShowPluginError(code);
        return;
    }
    if (router::VerifySetResult(sent, request)) {
        Message("IDS_PORTFORWARD_OK", "IDS_INFORMATION", mbIconInformation);
        accept();
    } else {
        Message("IDS_PORTFORWART_ERR", "IDS_ERROR", mbIconError);
    }
}

void TfrmPortForward::OnNewVersionClicked() {
    BitBtn3->setEnabled(false);
    ReEnable again{BitBtn3};
    const router::TRouter* selected = SelectedRouter();
    if (!selected) {
        Message("IDS_SELECTROUTER_ERROR", "IDS_ERROR", mbIconError);
        cmbRouter->setFocus();
        return;
    }
    const router::TRouter chosen = *selected;
    const std::string dir = RouterDir();
    const std::string library = dir + chosen.pluginFile;
    const router::TDownloadUrls urls = urls_;
    const router::TDownloadOptions options = downloadOptions;

    struct Check {
        std::string published;
        bool current = false;
    };
    const Check check = Blocking([&] {
        Check c;
        c.published = router::FetchCatalogueVersion(urls, dir, chosen.number, options);
        c.current =
            IsFile(library) && !router::IsNewerVersion(router::GetFileVersionText(library), c.published);
        return c;
    });
    if (check.current) {
        Message("IDS_NO_NewVERSION", "IDS_INFORMATION", mbIconWarning);
        return;
    }
    if (Message("IDS_DOWNLOAD_INFO", "IDS_INFORMATION", mbYesNo | mbIconQuestion) != idYes) return;
    const std::string url = urls.pluginBaseUrl + chosen.pluginFile;
    const bool downloaded = Blocking([&] { return router::DownloadToFile(url, library, options); });
    if (!downloaded) {
        Message("IDS_DOWNLOAD_DLL_ERROR", "IDS_ERROR", mbIconError);
        return;
    }
    router::StoreCatalogueVersion(dir + router::kCatalogueFileName, chosen.number, check.published);
}

void TfrmPortForward::reject() {
    if (busy_ > 0) return; // a download or plug-in call is still running for this window
    QDialog::reject();
}

void TfrmPortForward::closeEvent(QCloseEvent* e) {
    if (busy_ > 0) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

std::vector<router::TWantedMapping> WantedMappingsFor(const TDevInfo& camera) {
    std::vector<router::TWantedMapping> wanted{{camera.IP, std::to_string(camera.HttpPort), "TCP"}};
    if (family::FamilyOf(camera).MapsDataPort()) wanted.push_back({camera.IP, std::to_string(camera.DataPort), "TCP"});
    return wanted;
}

bool RunPortMappingDialog(TfrmMain* main, const QString& routerIp,
                          const std::vector<router::TWantedMapping>& wanted) {
    TfrmPortForward dlg(main);
    dlg.RouterIP = routerIp;
    for (const auto& w : wanted)
        dlg.AddWantedMapping(QString::fromStdString(w.ip), QString::fromStdString(w.port),
                             QString::fromStdString(w.protocol));
    return dlg.exec() == QDialog::Accepted;
}

} // namespace qm
