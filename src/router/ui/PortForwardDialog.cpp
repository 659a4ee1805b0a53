/*
 * Implements the port-mapping dialog. The constructor builds the controls and loads the catalogue.
 * OK checks the form, gates the chosen plug-in, then chains a table read, a merge in mapping_ and
 * a table write. New Version chains a version check and a checked download. Every download and
 * plug-in call goes through Run, which marks the window busy, runs the work on wait_ off the
 * window's thread and passes the result to a follow-up method (TableRead, TableWritten,
 * VersionChecked) back on that thread; closeWhenDone_ links reject to Run, so a close during an
 * exchange is carried out by Run's completion.
 */
#include "router/ui/PortForwardDialog.h"

#include "discovery/DevInfo.h"
#include "families/Family.h"
#include "protocols/CancelFlag.h"
#include "protocols/Tools.h"
#include "shell/CodePage.h"
#include "shell/OptionFile.h"
#include "shell/StrResource.h"
#include "shell/ui/Async.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Translate.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>

namespace qm {

namespace {

namespace fs = std::filesystem;

// Uses the error_code overload, so a missing path, or one that cannot be examined, gives false
// instead of throwing.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Router logins are sent in the Chinese code page the plug-ins expect; a text without a form there is
// sent as it is.
std::string AnsiText(const QString& text) {
    const std::string utf8 = text.toStdString();
    // Besides a character with no form in that code page, a converter that cannot be opened also
    // makes FromUtf8 give no value, and the whole text then goes out as UTF-8, never
    // half-converted.
    auto ansi = cp::FromUtf8(utf8, "GBK");
    return ansi ? *ansi : utf8;
}

} // namespace

// Every exchange passes through here: ShowBusy(true) disables the inputs before the work starts,
// and the completion re-enables them before anything else, so a message box shown by done sees a
// usable window.
template <typename Work, typename Done> void TfrmPortForward::Run(Work work, Done done) {
    ShowBusy(true);
    wait_->Start(std::move(work), [this, done = std::move(done)](auto result) mutable {
        ShowBusy(false);
        // The flag is cleared so it drops only this one result; the base QDialog::reject is called
        // rather than the override, so the close does not go through the busy check again.
        if (closeWhenDone_) {
            closeWhenDone_ = false;
            QDialog::reject();
            return;
        }
        done(std::move(result));
    });
}

// Order matters: the hooks are set before LoadCatalogue, whose errors already go through Message,
// and wait_ must exist before LoadCatalogue may call Run.
TfrmPortForward::TfrmPortForward(TfrmMain* main, MessageHook messages)
    : QDialog(main), messageBox(std::move(messages)), main_(main) {
    // An empty hook passed in is replaced by ResMessageBox, with this dialog as its parent.
    if (!messageBox)
        messageBox = [this](const char* text, const char* caption, int style) {
            return ResMessageBox(text, caption, style, this);
        };
    // The default question names the file, its origin (the file name again when no origin was
    // recorded) and its SHA-256 digest; No is the preselected button, so Enter declines.
    askTrust = [this](const router::TTrustQuestion& q) {
        const QString text = Tr("IDS_PLUGIN_TRUST")
                                 .arg(QString::fromStdString(q.file),
                                      QString::fromStdString(q.origin.empty() ? q.file : q.origin),
                                      QString::fromStdString(q.sha256));
        return QMessageBox::question(this, Tr("IDS_WARNING"), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    wait_ = new TAsyncWait(this);
    BuildControls();
    TranslateForm(this);
    LoadCatalogue();
}

TfrmPortForward::~TfrmPortForward() {
    // A download ends at once; a plug-in call under way is waited for.
    wait_->Stop();
}

// Builds the modal form at fixed pixel positions in a fixed 365 by 256 window; the constructor
// calls TranslateForm right after this.
void TfrmPortForward::BuildControls() {
    setObjectName("frmPortForward");
    setWindowTitle("Router Port Mapping");
    setFixedSize(365, 256);
    setModal(true);
    auto label = [&](const char* name, const QString& text, QRect r) {
        return Place<QLabel>(this, name, r, text);
    };
    auto button = [&](const char* name, const QString& text, QRect r) {
        return Place<QPushButton>(this, name, r, text);
    };
    Label1 = label("Label1", "Router brand\xEF\xBC\x9A", {24, 36, 100, 22});
    cmbRouter = new QComboBox(this);
    cmbRouter->setObjectName("cmbRouter");
    cmbRouter->setEditable(false);
    cmbRouter->setGeometry(128, 33, 140, 26);
    // BitBtn3 is drawn as a blue, underlined, flat link rather than as a button.
    BitBtn3 = button("BitBtn3", "&New Version", {272, 33, 86, 26});
    BitBtn3->setFlat(true);
    BitBtn3->setCursor(Qt::PointingHandCursor);
    BitBtn3->setStyleSheet("QPushButton { color: blue; border: none; text-decoration: underline; }");
    Label2 = label("Label2", "User Name:", {24, 84, 100, 22});
    // The user name starts as "admin"; the password starts empty and its input is masked.
    edtUser = new QLineEdit("admin", this);
    edtUser->setObjectName("edtUser");
    edtUser->setGeometry(128, 81, 140, 26);
    Label3 = label("Label3", "Password:", {24, 128, 100, 22});
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setGeometry(128, 125, 140, 26);
    pbBusy = new QProgressBar(this);
    pbBusy->setObjectName("pbBusy");
    pbBusy->setGeometry(24, 166, 317, 12);
    pbBusy->setRange(0, 0); // no measure of how far an exchange got: the bar just runs
    pbBusy->setTextVisible(false);
    pbBusy->hide();
    BitBtn1 = button("BitBtn1", "&OK", {84, 196, 90, 30});
    BitBtn1->setDefault(true);
    BitBtn2 = button("BitBtn2", "&Cancel", {192, 196, 90, 30});
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmPortForward::OnOkClicked);
    // Cancel goes to the overridden reject, so pressing it during an exchange cancels the work
    // instead of closing at once.
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmPortForward::reject);
    connect(BitBtn3, &QPushButton::clicked, this, &TfrmPortForward::OnNewVersionClicked);
    // Centred over the main window when there is one.
    if (main_) move(main_->geometry().center() - rect().center());
}

// Like the config and option paths below, the folder comes from the main window when there is one
// and from tools::ProgramDirOf otherwise, so the dialog also works without a main window.
std::string TfrmPortForward::RouterDir() const {
    return router::RouterDir(main_ ? main_->ProgramDirOf(router::kRouterDirName).toStdString()
                                   : tools::ProgramDirOf(router::kRouterDirName));
}

void TfrmPortForward::LoadCatalogue() {
    const std::string programDir =
        main_ ? main_->ProgramDirOf("config.ini").toStdString() : tools::ProgramDirOf("config.ini");
    // The download addresses are read first, because the catalogue download below needs
    // urls_.routerListUrl.
    urls_ = router::LoadDownloadUrls(programDir);
    const std::string dir = RouterDir();
    const std::string catalogue = dir + router::kCatalogueFileName;
    // A catalogue already on disk is listed at once; no download is made to refresh it.
    if (IsFile(catalogue)) return ListRouters(catalogue);
    // The work captures copies (dir, catalogue, url, its own downloadOptions) instead of this, so
    // it reads nothing the window changes meanwhile; only the copied options get the cancel flag.
    Run(
        [dir, catalogue, url = urls_.routerListUrl,
         options = downloadOptions](const TCancelFlag& cancel) mutable {
            options.cancel = &cancel;
            // ForceDirs creates the router folder first; && skips the download when that fails.
            return tools::ForceDirs(dir) && router::DownloadToFile(url, catalogue, options);
        },
        [this, catalogue](bool) { ListRouters(catalogue); });
}

// Fills cmbRouter from the catalogue in the main window's language (the language code of its
// strings, "en" without a main window); each item's data is its index in routers_, which
// SelectedRouter uses to find the entry again.
void TfrmPortForward::ListRouters(const std::string& catalogue) {
    if (!IsFile(catalogue)) {
        Message("IDS_READROUTER_ERROR", "IDS_ERROR", mbIconError);
        return;
    }
    const std::string lang = main_ ? main_->Strings().Code() : std::string("en");
    router::ReadRouterCatalogue(catalogue, lang, routers_);
    for (std::size_t i = 0; i < routers_.size(); ++i)
        cmbRouter->addItem(QString::fromStdString(routers_[i].name), static_cast<int>(i));
    // The first router is preselected, so OK has a choice without the user touching the list.
    if (cmbRouter->count() > 0) cmbRouter->setCurrentIndex(0);
}

bool TfrmPortForward::Busy() const {
    return wait_->Running();
}

// Disabling the inputs and OK keeps exchanges one at a time; Cancel is always re-enabled here,
// which undoes the disabling done by reject.
void TfrmPortForward::ShowBusy(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{cmbRouter, BitBtn3, edtUser, edtPassword, BitBtn1})
        w->setEnabled(!on);
    BitBtn2->setEnabled(true);
    pbBusy->setVisible(on);
}

// Null when nothing is selected (an empty list gives index -1) or when the item's data falls
// outside routers_; otherwise a pointer into routers_.
const router::TRouter* TfrmPortForward::SelectedRouter() const {
    const int i = cmbRouter->currentIndex();
    if (i < 0) return nullptr;
    const int entry = cmbRouter->itemData(i).toInt();
    return entry >= 0 && entry < static_cast<int>(routers_.size()) ? &routers_[entry] : nullptr;
}

bool TfrmPortForward::AddWantedMapping(const QString& ip, const QString& port, const QString& protocol) {
    return mapping_.AddWantedMapping(ip.toStdString(), port.toStdString(), protocol.toStdString());
}

// With no hook set, nothing is shown and idOk is returned.
int TfrmPortForward::Message(const char* textKey, const char* captionKey, int style) {
    return messageBox ? messageBox(textKey, captionKey, style) : idOk;
}

// Cancel is only requested by reject, that is, by the user closing the window, so a cancelled call
// is not reported. A fault of the host has a message key and wins; only when the host gives none
// is the plug-in's result code shown.
void TfrmPortForward::ShowPluginError(const router::TPluginOutcome& outcome) {
    if (outcome.fault == router::THostFault::Cancelled) return;
    const char* key = router::HostFaultMessageKey(outcome.fault);
    Message(key ? key : router::PluginResultMessageKey(outcome.code), "IDS_ERROR", mbIconError);
}

// Without a main window, the last argument is an empty user folder.
TOptionFile TfrmPortForward::UserOptions() const {
    return TOptionFile("option.ini",
                       main_ ? main_->ProgramDirOf("option.ini").toStdString()
                             : tools::ProgramDirOf("option.ini"),
                       main_ ? main_->UserDir().toStdString() : std::string());
}

// Asks GatePlugin with the catalogue's digest for the chosen router, keeping the trust answers in
// the user's option file. Runs on the window's thread, since the prompt may show a message box.
router::TGate TfrmPortForward::Gate(const router::TRouter& chosen, const std::string& library, bool report) {
    struct TPrompt final : router::TPluginTrustPrompt {
        explicit TPrompt(TfrmPortForward& d) : dlg(d) {}
        // An unset askTrust declines, so a plug-in without a digest then never runs.
        bool AllowRun(const router::TTrustQuestion& q) override { return dlg.askTrust && dlg.askTrust(q); }
        TfrmPortForward& dlg;
    } prompt(*this);
    TOptionFile options = UserOptions();
    router::TPluginTrust trust(options);
    const router::TGate gate = router::GatePlugin(library, chosen.sha256, trust, prompt).gate;
    // report is false for the version check, which treats a refused plug-in as missing and shows
    // nothing.
    if (!report) return gate;
    switch (gate) {
    case router::TGate::Run:
        break;
    case router::TGate::NotValid:
        Message("IDS_PLUGIN_NOTVALID", "IDS_ERROR", mbIconError);
        break;
    case router::TGate::DigestMismatch:
        Message("IDS_PLUGIN_DIGEST", "IDS_ERROR", mbIconError);
        break;
    case router::TGate::Declined:
        Message("IDS_PLUGIN_DECLINED", "IDS_ERROR", mbIconError);
        break;
    }
    return gate;
}

// The checks run local ones first: a router chosen, a user name, the plug-in file present, at
// least one wanted mapping, then the gate, which may ask the user. Only then does the read start;
// the password may be empty.
void TfrmPortForward::OnOkClicked() {
    if (Busy()) return;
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
    if (Gate(*selected, library, true) != router::TGate::Run) return;

    // Built once and captured by value for both the read and the later write, so the write uses
    // exactly the login that the read used.
    const router::TPluginCallArgs args{RouterIP.toStdString(), AnsiText(edtUser->text()),
                                       AnsiText(edtPassword->text())};
    Run(
        [library, args, options = hostOptions](const TCancelFlag& cancel) mutable {
            // A read changes nothing on the router: closing the window stops it at once.
            options.cancel = &cancel;
            TPluginAnswer read;
            read.outcome =
                router::CallRouterPlugin(library, QM_PLUGIN_EXPORT_GET, args, read.document, options);
            return read;
        },
        [this, library, args](const TPluginAnswer& read) { TableRead(library, args, read); });
}

// Runs after the read: a failed call stops here; otherwise the router's table is parsed into
// mapping_, conflicts are settled with the user, the wanted mappings are appended, and the table
// is serialized for the write.
void TfrmPortForward::TableRead(const std::string& library, const router::TPluginCallArgs& args,
                                const TPluginAnswer& read) {
    if (read.outcome.code != qmPluginOk) {
        ShowPluginError(read.outcome);
        return;
    }
    // Marks of an earlier press describe the router as it was then; judged again against what it
    // holds now, a mapping the router lost meanwhile is written again.
    mapping_.ResetWantedMarks();
    if (!mapping_.ParseRouterReply(read.document)) {
        Message("IDS_GETROUTER_ERROR", "IDS_ERROR", mbIconError);
        return;
    }
    if (mapping_.CheckConflicts()) {
        // Any answer but Yes leaves the router untouched and nothing is written; Yes marks the
        // conflicting entries for deletion, so the wanted mappings can take their ports.
        if (Message("IDS_PORT_USING", "IDS_ERROR", mbYesNo | mbIconQuestion) != idYes) return;
        mapping_.MarkConflictsForDeletion();
    }
    mapping_.AppendWantedToRouter();
    const std::string request = mapping_.BuildRequestXml();
    // An empty request means the table could not be serialized, so nothing is sent.
    if (request.empty()) {
        Message("IDS_CREATEXML_ERROR", "IDS_ERROR", mbIconError);
        return;
    }
    // The size is checked here, so a table too large for the exchange is refused before any call.
    if (!router::FitsExchangeBuffer(request)) {
        Message("IDS_PORTTABLE_TOOLARGE", "IDS_ERROR", mbIconError);
        return;
    }
    Run(
        [library, args, request, options = hostOptions](const TCancelFlag&) {
            // A write is not cut off half-way (only by the host's time limit).
            TPluginAnswer written;
            // The request goes in through written.document, the same string the call fills with
            // the router's answer, as for the read.
            written.document = request;
            written.outcome =
                router::CallRouterPlugin(library, QM_PLUGIN_EXPORT_SET, args, written.document, options);
            return written;
        },
        [this, request](const TPluginAnswer& written) { TableWritten(request, written); });
}

// Closes with Accepted only when VerifySetResult finds that the answer matches what was sent; a
// failed check leaves the window open for another try.
void TfrmPortForward::TableWritten(const std::string& sent, const TPluginAnswer& written) {
    if (written.outcome.code != qmPluginOk) {
        ShowPluginError(written.outcome);
        return;
    }
    if (router::VerifySetResult(sent, written.document)) {
        Message("IDS_PORTFORWARD_OK", "IDS_INFORMATION", mbIconInformation);
        accept();
    } else {
        Message("IDS_PORTFORWART_ERR", "IDS_ERROR", mbIconError);
    }
}

// Refuses during an exchange and without a chosen router, as OK does, but needs no login.
void TfrmPortForward::OnNewVersionClicked() {
    if (Busy()) return;
    const router::TRouter* selected = SelectedRouter();
    if (!selected) {
        Message("IDS_SELECTROUTER_ERROR", "IDS_ERROR", mbIconError);
        cmbRouter->setFocus();
        return;
    }
    // A copy, captured by the completion, so it does not rest on a pointer into routers_ while the
    // check runs.
    const router::TRouter chosen = *selected;
    const std::string dir = RouterDir();
    const std::string library = dir + chosen.pluginFile;

    // Reading the installed plug-in's version runs it: only one that may run is asked. One that may
    // not counts as missing, so the published one is offered.
    const bool runnable = IsFile(library) && Gate(chosen, library, false) == router::TGate::Run;

    // Check carries the published entry and whether the installed plug-in is at least as new. A
    // runnable plug-in whose version the published one is not newer than gives current true and
    // only a note. An older one, or one that is missing or may not run, gives false and the
    // download offer.
    struct Check {
        router::TPublishedPlugin published;
        bool current = false;
    };
    Run(
        [urls = urls_, dir, library, number = chosen.number, runnable, options = downloadOptions,
         host = hostOptions](const TCancelFlag& cancel) mutable {
            options.cancel = &cancel;
            host.cancel = &cancel;
            Check c;
            // The published entry is fetched with copies of the addresses and the router's number;
            // the installed file's version is read through the plug-in host, under the same cancel
            // flag.
            c.published = router::FetchCatalogueVersion(urls, dir, number, options);
            // && keeps a plug-in that may not run from being started just to read its version.
            c.current = runnable && !router::IsNewerVersion(router::GetFileVersionText(library, host),
                                                            c.published.version);
            return c;
        },
        [this, chosen](const Check& c) { VersionChecked(chosen, c.published, c.current); });
}

void TfrmPortForward::VersionChecked(const router::TRouter& chosen, const router::TPublishedPlugin& published,
                                     bool current) {
    if (current) {
        Message("IDS_NO_NewVERSION", "IDS_INFORMATION", mbIconWarning);
        return;
    }
    // Any answer but Yes ends here; no download is made.
    if (Message("IDS_DOWNLOAD_INFO", "IDS_INFORMATION", mbYesNo | mbIconQuestion) != idYes) return;
    const std::string dir = RouterDir();
    struct Download {
        bool installed = false;
        router::TPluginFileCheck check; // of the downloaded file; fault Unreadable when none came
    };
    // The catalogue's file name is appended to the plug-in base address; the same URL is recorded
    // as the origin below.
    const std::string url = urls_.pluginBaseUrl + chosen.pluginFile;
    Run(
        [url, library = dir + chosen.pluginFile, sha256 = published.sha256,
         options = downloadOptions](const TCancelFlag& cancel) mutable {
            options.cancel = &cancel;
            Download d;
            // Checked before it replaces the installed plug-in; refused, it leaves nothing behind.
            options.verify = [&d, &sha256](const std::string& temp) {
                d.check = router::CheckPluginFile(temp, sha256);
                return d.check.fault == router::TPluginFileFault::None;
            };
            d.installed = router::DownloadToFile(url, library, options);
            return d;
        },
        [this, catalogue = dir + router::kCatalogueFileName, number = chosen.number, published,
         url](const Download& d) {
            if (!d.installed) {
                switch (d.check.fault) {
                case router::TPluginFileFault::None:
                case router::TPluginFileFault::Unreadable: // nothing (complete) came
                    Message("IDS_DOWNLOAD_DLL_ERROR", "IDS_ERROR", mbIconError);
                    break;
                case router::TPluginFileFault::DigestMismatch:
                    Message("IDS_DOWNLOAD_DIGEST", "IDS_ERROR", mbIconError);
                    break;
                default:
                    Message("IDS_DOWNLOAD_NOTVALID", "IDS_ERROR", mbIconError);
                    break;
                }
                return;
            }
            // The stored catalogue gets the published version and digest, and routers_ gets the
            // new digest, so the next Gate compares against it without reloading.
            router::StoreCatalogueVersion(catalogue, number, published);
            for (router::TRouter& r : routers_)
                if (r.number == number) r.sha256 = published.sha256;
            // Without a digest the user is asked before it first runs, and told where it came from.
            if (published.sha256.empty()) {
                TOptionFile options = UserOptions();
                // The origin is keyed by the digest CheckPluginFile computed for the downloaded
                // file, so the later trust question can name where this file came from.
                router::TPluginTrust(options).RememberOrigin(d.check.sha256, url);
            }
        });
}

// Disabling Cancel stops a second press; Run's completion re-enables it through ShowBusy(false),
// then closes because closeWhenDone_ is set.
void TfrmPortForward::reject() {
    if (Busy()) {
        // A download or a read stops at once (the plug-in host is ended); a write is let finish: the
        // window goes when the call under way returned, and nothing after it is sent.
        closeWhenDone_ = true;
        wait_->Cancel();
        BitBtn2->setEnabled(false);
        return;
    }
    QDialog::reject();
}

void TfrmPortForward::closeEvent(QCloseEvent* e) {
    // While busy, the close becomes the same cancel-and-close-later path and the event is ignored,
    // so the window stays until the exchange ends.
    if (Busy()) {
        reject();
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Every camera gets its HTTP port; the data port is added only when its family says MapsDataPort,
// both as TCP to the camera's IP. Example: HttpPort 80 and DataPort 5000 on such a family give
// entries "80" and "5000".
std::vector<router::TWantedMapping> WantedMappingsFor(const TDevInfo& camera) {
    std::vector<router::TWantedMapping> wanted{{camera.IP, std::to_string(camera.HttpPort), "TCP"}};
    if (family::FamilyOf(camera).MapsDataPort())
        wanted.push_back({camera.IP, std::to_string(camera.DataPort), "TCP"});
    return wanted;
}

// A mapping that AddWantedMapping refuses is skipped without a message. True only when the dialog
// ended through accept, which happens only after a verified write.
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
