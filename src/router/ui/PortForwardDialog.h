#pragma once
// The port-mapping dialog: the user picks the router model from the catalogue and gives the router's
// login; the dialog reads the router's mapping table through the model's plug-in, merges the wanted
// mappings into it (asking before it takes a port another device uses), writes it back and checks the
// router's answer. "New Version" fetches a newer plug-in from the download server; a download
// replaces the installed plug-in only when it passes the file checks (and the list's digest).
//
// Plug-ins run in the plug-in host, never in this process, and only after GatePlugin let them: a
// plug-in the catalogue gives no digest for runs once the user allowed it (askTrust).
//
// Downloads and plug-in calls run off the window's thread. Meanwhile the window keeps painting and
// taking input, shows that it works (busy cursor and bar) and disables its controls, so that one
// exchange runs at a time. Closing it ends the wait: a download or a read of the router's table stops
// at once; a write to the router is let finish (up to the host's time limit) so the router is not
// left half-changed. Either way nothing further is sent.

#include "router/PluginHost.h"
#include "router/PluginTrust.h"
#include "router/PortMapping.h"
#include "router/RouterCatalogue.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qm {

class TAsyncWait;
class TOptionFile;
class TfrmMain;
struct TDevInfo;

class TfrmPortForward : public QDialog {
    Q_OBJECT
  public:
    // Shows a message box (text key, caption key, style of ResMessageBox) and returns the pressed
    // button (idOk, idYes, idNo). Tests answer it themselves.
    using MessageHook = std::function<int(const char* textKey, const char* captionKey, int style)>;

    // Translates the window, loads the download addresses and the catalogue and lists the routers.
    // A missing catalogue is fetched first: the list fills once it came (the window is Busy() until
    // then). messages (default: a message box) is used from the start.
    explicit TfrmPortForward(TfrmMain* main, MessageHook messages = {});
    ~TfrmPortForward() override;

    // The router's address, passed to the plug-in.
    QString RouterIP;
    // Adds a mapping to write: the camera's address and a port (decimal text). False, and nothing
    // added, when the address is not a dotted IPv4 address or the port not 1..65535.
    bool AddWantedMapping(const QString& ip, const QString& port, const QString& protocol = "TCP");

    // OK (BitBtn1): reads, merges, writes and checks; closes with the OK result only when the
    // router's answer holds every sent mapping. Returns once the first plug-in call started.
    void OnOkClicked();
    // New Version (BitBtn3): compares the installed plug-in's version with the published one and
    // offers the download. Returns once the version check started.
    void OnNewVersionClicked();
    // Whether a download or plug-in call is under way.
    bool Busy() const;

    MessageHook messageBox;
    // Asks whether a plug-in without a digest in the catalogue may run (default: a Yes/No box naming
    // its origin). Tests answer it themselves.
    std::function<bool(const router::TTrustQuestion&)> askTrust;
    // Bounds of the downloads (tests shorten them).
    router::TDownloadOptions downloadOptions;
    // How plug-ins are run: the host program, its time limit (tests shorten it).
    router::TPluginHostOptions hostOptions;

    // The folder of the catalogue and the plug-ins, and the download addresses in use.
    std::string RouterDir() const;
    const router::TDownloadUrls& Urls() const { return urls_; }
    const std::vector<router::TRouter>& Routers() const { return routers_; }
    // The tables of the last exchange.
    const router::TPortMapping& Mapping() const { return mapping_; }

    QLabel* Label1 = nullptr;
    QComboBox* cmbRouter = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtUser = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edtPassword = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QProgressBar* pbBusy = nullptr; // shown while an exchange runs

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    // What a plug-in call gave: its result code (and the host's fault) and the document it answered.
    struct TPluginAnswer {
        router::TPluginOutcome outcome;
        std::string document;
    };

    void BuildControls();
    void LoadCatalogue();
    void ListRouters(const std::string& catalogue);
    const router::TRouter* SelectedRouter() const;
    int Message(const char* textKey, const char* captionKey, int style);
    void ShowPluginError(const router::TPluginOutcome& outcome);
    // The option file whose [PluginTrust] / [PluginOrigin] keep the user's answers.
    TOptionFile UserOptions() const;
    // Whether the router's plug-in at library may run; says why not when it may not.
    router::TGate Gate(const router::TRouter& chosen, const std::string& library, bool report);
    // The steps after each exchange of OK and New Version.
    void TableRead(const std::string& library, const router::TPluginCallArgs& args,
                   const TPluginAnswer& read);
    void TableWritten(const std::string& sent, const TPluginAnswer& written);
    void VersionChecked(const router::TRouter& chosen, const router::TPublishedPlugin& published,
                        bool current);
    // Runs work(cancel) off the window's thread with the window busy, then done(result) on it; done
    // is dropped when the window was closed meanwhile (it then closes).
    template <typename Work, typename Done> void Run(Work work, Done done);
    void ShowBusy(bool on);

    TfrmMain* main_;
    router::TDownloadUrls urls_;
    std::vector<router::TRouter> routers_;
    router::TPortMapping mapping_;
    TAsyncWait* wait_ = nullptr;
    bool closeWhenDone_ = false; // closed during an exchange: closes when it ended
};

// The mappings a camera needs: its HTTP port, and for the binary family also its second port, "TCP".
std::vector<router::TWantedMapping> WantedMappingsFor(const TDevInfo& camera);

// Opens the dialog modally for the router at routerIp with the wanted mappings. True when the
// mappings were written and verified.
bool RunPortMappingDialog(TfrmMain* main, const QString& routerIp,
                          const std::vector<router::TWantedMapping>& wanted);

} // namespace qm
