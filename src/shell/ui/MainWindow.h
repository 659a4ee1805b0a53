#pragma once
// The main window: a header with the page caption, a content area that hosts one page at a time, a
// footer with the mode switch and the exit link, and the distributor's text bar.

#include "discovery/CgiSearch.h"
#include "discovery/DevInfo.h"
#include "families/Family.h"
#include "shell/ui/Link.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QLocalServer;

namespace qm {

namespace cgi {
class TCgiCamera;
}
namespace ctp {
class TCtpPool;
}
class TDiscoveryManager;
class THandOver;
class TAsyncWait;
class TStrResource;
class TInstanceLock;
class TfrmPageBase;
class TfrmMain;

// Creates a page on its first showing.
using PageFactory = std::function<TfrmPageBase*(TfrmMain*)>;

// Where the main window finds what lives outside it. Defaults are the real program's.
struct TMainSetup {
    THandOver* handOver = nullptr; // the UI thread's hand-over (required)
    QString programDir;    // logo, OEM file, option defaults, Router/; default: tools::ProgramDirOf per file
    QString userDir;       // option.ini of the user; default: the settings folder
    QString tempDir;       // where the language files are written; default: the temp folder
    QString runtimeDir;    // the single-instance lock; default: XDG_RUNTIME_DIR
    QString localeName;    // decides the first language; default: the system's locale
    QString language;      // this run's language instead of the stored one (the option file stays as it is)
    bool advanced = false; // this run opens in the advanced window (the option file stays as it is)
    std::function<void(const QString& text, const QString& caption)> warn; // default: a message box
    std::optional<cgi::TCgiNetConfig> cgiNet; // the CGI client's sockets; default: broadcast on the LAN
};

class TfrmMain : public QWidget {
    Q_OBJECT
  public:
    explicit TfrmMain(TMainSetup setup);
    ~TfrmMain() override;

    // Registers a page under its class name (matched without regard to letter case).
    void RegisterPage(const QString& className, PageFactory factory);

    // Start-up: logo, OEM text, language files, language choice, single-instance check, translation,
    // language list, first pages. False when another instance runs (it was warned and raised); the
    // window must then not be shown.
    bool Initialize();

    // Shows the named page in the content area, creating it on its first showing.
    void ShowPage(const QString& className);
    // Creates the named page, hidden in the content area, unless it exists.
    TfrmPageBase* HostPage(const QString& className);
    TfrmPageBase* Page(const QString& className) const;
    TfrmPageBase* VisiblePage() const;
    // Translates the main window and every hosted page again after a language change.
    void RetranslateAll();

    // The language store and language list.
    TStrResource& Strings() { return *strings_; }
    const QStringList& LanguageList() const { return languageList_; }
    // The folder that holds the program's file or folder name: the set-up's folder when it names one,
    // else the first of the program's folders that has it (tools::ProgramDirOf). Ends in "/".
    QString ProgramDirOf(const QString& name) const;
    const QString& UserDir() const { return setup_.userDir; }
    THandOver& HandOver() { return *setup_.handOver; }

    // The camera clients, one each for the whole run.
    cgi::TCgiCamera& Cgi() { return *cgi_; }
    ctp::TCtpPool& CtpPool() { return *ctpPool_; }

    // The discovery manager, set by the window that owns it.
    void SetDiscovery(TDiscoveryManager* manager) { discovery_ = manager; }
    TDiscoveryManager* Discovery() const { return discovery_; }

    // The wizard's current camera.
    QString SelMac, SelIP, CamUser, CamPwd;
    bool WizardAuthorized = false;
    int CameraNumber = 1;
    // The picked camera's record: looked up by MAC only. Several cameras may share a factory address,
    // so a lookup by address could hand over another camera than the one the user picked.
    const TDevInfo* CurrentCamera() const;
    static QString CameraLanUrl(const TDevInfo& record);
    // The camera's Internet address by its family's rule; empty when its DDNS values make none.
    static QString CameraDdnsUrl(const TDevInfo& record);

    // The computer's network as the advanced window shows it for the selected adapter.
    QString ComputerIP, ComputerMask, ComputerGate;
    // The computer's network a camera is fitted into: that of the adapter the camera was found
    // through, else the selected adapter's. A camera on the cable adapter is never moved into the
    // network of the Wi-Fi adapter that carries the default route.
    struct TNetwork {
        QString ip, mask, gate;
    };
    TNetwork NetworkFor(const TDevInfo& camera) const;
    // The network of the adapter a camera was found through, when the advanced window knows it.
    std::function<std::optional<TNetwork>(const TDevInfo&)> AdapterNetworkOf;
    // Writes new network settings to a camera by its family (offered by the advanced window):
    // (found, next, askLogin, wait, done); the exchange runs on wait's worker and done(outcome)
    // follows on this thread.
    std::function<void(const TDevInfo&, const TDevInfo&, bool, TAsyncWait&,
                       std::function<void(family::TOutcome)>)>
        ApplyDeviceSettings;

    // Set by the IP settings page while a camera is being configured: closing is refused.
    bool Configuring = false;

    // Controls, named as the language files name them.
    QLabel* lblCaption = nullptr;
    QLabel* Image1 = nullptr;
    QFrame* plContent = nullptr;
    TLinkLabel* lblAdv = nullptr;
    TLinkLabel* lblClose = nullptr;
    QLabel* Panel3 = nullptr;

    // The language code the start-up chose from the locale ("cn" for zh_CN, ...).
    static QString LanguageFromLocale(const QString& localeName);

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void BuildControls();
    void TranslateMain();
    void LoadLogo();
    bool SingleInstanceCheck(const QString& title);
    void ListenForRaise();
    void OnAdvClicked();
    // Shows the advanced window or the wizard, and names the other mode on the mode link.
    void SwitchMode(bool advanced);
    void ShowModeLink();

    TMainSetup setup_;
    std::unique_ptr<TStrResource> strings_;
    std::unique_ptr<TInstanceLock> instance_;
    QLocalServer* raiseServer_ = nullptr;
    QStringList languageList_;
    struct PageEntry {
        PageFactory factory;
        TfrmPageBase* page = nullptr;
    };
    QHash<QString, PageEntry> pages_; // by lower-case class name
    QList<TfrmPageBase*> hosted_;     // in hosting order
    TDiscoveryManager* discovery_ = nullptr;
    std::unique_ptr<cgi::TCgiCamera> cgi_;
    std::unique_ptr<ctp::TCtpPool> ctpPool_;
    int advTag_ = 1;
    const char* modeLinkKey_ = nullptr; // the mode link's text once the mode was switched; empty: its caption
};

} // namespace qm
