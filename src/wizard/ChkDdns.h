#pragma once
// Step 6 of the wizard: checks that the camera is known to the maker's DDNS service. A worker thread
// reads the camera's own DDNS settings by its family's protocol, then asks the service for the
// account's registration, and writes what it finds line by line into the page's log. For MO_I
// cameras "Modify" writes new DDNS settings into the camera, waits for its restart and checks again.

#include "discovery/DevInfo.h"
#include "protocols/DdnsService.h"
#include "shell/ui/PageBase.h"
#include "wizard/PageChecks.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qm {

namespace cgi {
class TCgiCamera;
}
namespace ctp {
class TCtpPool;
}
class TfrmEsy_SetDDNS;

// The DDNS service to ask about a host named by a camera. The program asks the host itself on the
// service's port; tests answer from loopback.
using TDdnsServiceFactory = std::function<ddns::TDdnsService(const std::string& host)>;

// What one check works with, copied when it is created.
struct TDdnsCheckJob {
    TDevInfo Camera; // family, address and ports, and the DDNS settings discovery found
    std::string LanUrl;
    std::string CamUser, CamPwd;
};

// One DDNS check on a thread of its own. It touches no window: each result line goes to post (on
// the worker) as a state and a text, and the end to done. Postings: psAppend adds a line; psReplace
// replaces the last line (a stage went well); psSuccess replaces it too and means the whole check
// succeeded. A text that begins with four blanks is a detail of the line before.
class TCheckDDNSThread {
  public:
    enum PostState { psAppend = 0, psReplace = 1, psSuccess = 2 };
    using Poster = std::function<void(int state, const QString& text)>;
    using Finisher = std::function<void(bool success)>;

    // The clients must outlive the object; it never outlives them (the destructor joins).
    TCheckDDNSThread(TDdnsCheckJob job, cgi::TCgiCamera& cgi, ctp::TCtpPool& ctp, TDdnsServiceFactory service,
                     Poster post, Finisher done);
    ~TCheckDDNSThread();
    TCheckDDNSThread(const TCheckDDNSThread&) = delete;
    TCheckDDNSThread& operator=(const TCheckDDNSThread&) = delete;

    void Start();
    // Nothing is posted once this returns; the check stops before its next request and ends unseen.
    void Detach();
    bool Detached() const { return detached_; }
    bool Finished() const { return finished_; }

  private:
    void Run();
    void Post(int state, const QString& text);
    void Detail(const char* key);
    // Stage 1 by family: the camera's DDNS settings. False when the check ends there.
    bool ReadMoIConfig(std::string& host, std::string& user, std::string& password);
    bool ReadCgiConfig();
    // The CTP family's own DDNS client state (no stage 2).
    bool CheckCtp();
    // Stage 2: the account's registration at the service.
    bool CheckRegistration(const std::string& host, const std::string& user, const std::string& password);

    TDdnsCheckJob job_;
    cgi::TCgiCamera& cgi_;
    ctp::TCtpPool& ctp_;
    TDdnsServiceFactory service_;
    Poster post_;
    Finisher done_;
    std::mutex postLock_; // Detach waits for a posting in progress
    std::atomic<bool> detached_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

class TfrmEsy_ChkDDNS : public TfrmPageBase {
    Q_OBJECT
  public:
    enum class State { Idle, Checking, Succeeded, Failed };

    explicit TfrmEsy_ChkDDNS(TfrmMain* main);
    ~TfrmEsy_ChkDDNS() override;
    bool GoBack() override;
    bool GoNext() override;

    State GetState() const { return state_; }
    // Checks whose threads have not ended yet, detached ones included.
    int RunningChecks() const;
    // The log's lines as posted.
    const QStringList& LogLines() const { return lines_; }

    // "Redetect": drops the running check and starts a new one for the current camera.
    void Redetect();
    // "Modify": the settings dialog, then the wait for the camera's restart and a new check.
    void Modify();

    // Hooks for tests; the defaults are the program's.
    TDdnsServiceFactory serviceFor;
    std::function<int(TfrmEsy_SetDDNS&)> runSettings; // shows the dialog modally: its result
    std::function<int(int seconds, const QString& mac, const QString& ip)> runCountdown;
    std::function<bool()> askReturnToList; // the camera was not found after the change: back to the list?

    QLabel* Label2 = nullptr;
    QLineEdit* edDDNSID = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edDDNSServer = nullptr;
    QLabel* Label4 = nullptr;
    QPlainTextEdit* memResult = nullptr;
    QLabel* lblOK = nullptr;
    QPushButton* spbChangeDDNS = nullptr;
    QPushButton* spbCheck = nullptr;
    QPushButton* btnPre = nullptr;
    QPushButton* btnNext = nullptr;

  protected:
    void OnShow() override;

  private:
    void StartCheck(const TDevInfo& cam);
    void Deliver(int state, const QString& text);
    void Ended(bool success);
    void ShowLog();

    State state_ = State::Idle;
    QStringList lines_;
    TPageChecks<TCheckDDNSThread> checks_; // last: its checks end before the rest of the page
};

TfrmPageBase* NewChkDdnsPage(TfrmMain* main);

} // namespace qm
