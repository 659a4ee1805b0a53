#pragma once
// Step 6 of the wizard: checks that the camera is known to the maker's DDNS service. A worker thread
// reads the camera's own DDNS settings by its family's protocol, then asks the service for the
// account's registration, and writes what it finds line by line into the page's log. For MO_I
// cameras "Modify" writes new DDNS settings into the camera, waits for its restart and checks again.

#include "discovery/DevInfo.h"
#include "families/Family.h"
#include "protocols/DdnsService.h"
#include "shell/ui/PageBase.h"
#include "wizard/CheckRunner.h"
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

// One DDNS check on a thread of its own (postings: see TCheckRunner); psReplace says a stage went
// well, psSuccess that the whole check succeeded.
class TCheckDDNSThread {
  public:
    using enum TCheckRunner::PostState;
    using Poster = TCheckRunner::Poster;
    using Finisher = TCheckRunner::Finisher;

    // The clients must outlive the object; it never outlives them (the runner joins its thread).
    TCheckDDNSThread(TDdnsCheckJob job, cgi::TCgiCamera& cgi, ctp::TCtpPool& ctp, TDdnsServiceFactory service,
                     Poster post, Finisher done);

    void Start() {
        runner_.Start([this] { return Run(); });
    }
    // Nothing is posted once this returns; the check stops before its next request and ends unseen.
    void Detach() { runner_.Detach(); }
    bool Detached() const { return runner_.Detached(); }
    bool Finished() const { return runner_.Finished(); }

  private:
    bool Run();
    void Post(int state, const QString& text) { runner_.Post(state, text); }
    void Detail(const char* key) { runner_.Detail(key); }
    // Stage 1 by family: the camera's DDNS settings. False when the check ends there.
    static const char* FaultKey(family::TDdnsFault fault);
    // The CTP family's own DDNS client state (no stage 2).
    bool CheckCameraState(const family::TCameraFamily& fam, const family::TAccount& account,
                          family::TExchange& x);
    // Stage 2: the account's registration at the service.
    bool CheckRegistration(const std::string& host, const std::string& user, const std::string& password);

    TDdnsCheckJob job_;
    cgi::TCgiCamera& cgi_;
    ctp::TCtpPool& ctp_;
    TDdnsServiceFactory service_;
    TCheckRunner runner_; // last: its thread ends before the members above go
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
