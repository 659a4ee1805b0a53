#pragma once
// Step 7 of the wizard: checks that the camera can be reached from the Internet. A worker thread asks
// the maker's DDNS service for the camera's public address and then asks it to fetch a file from that
// address from outside; the result goes line by line into the page's log. "Set port mapping" writes
// the camera's ports into the user's router through the port-mapping dialog and checks again.

#include "router/PortMapping.h"
#include "shell/ui/PageBase.h"
#include "wizard/CheckRunner.h"
#include "wizard/ChkDdns.h"
#include "wizard/PageChecks.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qm {

// The pause between two reachability requests.
inline constexpr std::chrono::milliseconds kReachabilityPause{500};
inline constexpr int kReachabilityAttempts = 3;

// One port-forward check on a thread of its own (postings: see TCheckRunner); psSuccess means the
// camera was reached from outside.
class TCheckFortwordThread {
  public:
    using enum TCheckRunner::PostState;
    using Poster = TCheckRunner::Poster;
    using Finisher = TCheckRunner::Finisher;

    // ddnsHost, ddnsUser: the camera's DDNS server and account. service (empty: the real service on
    // the host) gives the client to ask.
    TCheckFortwordThread(std::string ddnsHost, std::string ddnsUser, TDdnsServiceFactory service, Poster post,
                         Finisher done, std::chrono::milliseconds pause = kReachabilityPause);

    void Start() {
        runner_.Start([this] { return Check(); });
    }
    // Nothing is posted once this returns; the check makes no further request and ends unseen.
    void Detach() { runner_.Detach(); }
    bool Detached() const { return runner_.Detached(); }
    bool Finished() const { return runner_.Finished(); }

  private:
    bool Check();
    void Post(int state, const QString& text) { runner_.Post(state, text); }
    void Detail(const char* key) { runner_.Detail(key); }

    std::string host_, user_;
    TDdnsServiceFactory service_;
    std::chrono::milliseconds pause_;
    TCheckRunner runner_; // last: its thread ends before the members above go
};

class TfrmEsy_PortForward : public TfrmPageBase {
    Q_OBJECT
  public:
    enum class State { Idle, Checking, Succeeded, Failed };

    explicit TfrmEsy_PortForward(TfrmMain* main);
    ~TfrmEsy_PortForward() override;
    bool GoBack() override;
    bool GoNext() override;

    State GetState() const { return state_; }
    // Checks whose threads have not ended yet, detached ones included.
    int RunningChecks() const;
    // The log's lines as posted.
    const QStringList& LogLines() const { return lines_; }

    // "Redetect": drops the running check and starts a new one for the current camera.
    void Redetect();
    // "Set port mapping": checks the typed address and ports, runs the port-mapping dialog with them
    // and checks again when the mappings were written.
    void SetPortMapping();

    // Hooks for tests; the defaults are the program's.
    TDdnsServiceFactory serviceFor;
    std::chrono::milliseconds attemptPause = kReachabilityPause;
    // Runs the port-mapping dialog modally for the router with the wanted mappings; true when they
    // were written.
    std::function<bool(const QString& routerIp, const std::vector<router::TWantedMapping>& wanted)>
        runPortMapping;
    std::function<void(const QString& text)> showError;
    std::function<void(const QString& url)> openUrl;

    QLabel* Label1 = nullptr;
    QLineEdit* edIP = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edPort = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edDataPort = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* edRouterIP = nullptr;
    QPushButton* spbOpenRouter = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* edOuterUrl = nullptr;
    QLabel* imgArrow = nullptr;
    QPushButton* spbOpenOuter = nullptr;
    QLabel* Label3 = nullptr;
    QPlainTextEdit* memResult = nullptr;
    QLabel* lblOK = nullptr;
    QPushButton* btnCheck = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* btnPre = nullptr;
    QPushButton* btnNext = nullptr;

  protected:
    void OnShow() override;

  private:
    void StartCheck(const TDevInfo& cam);
    void Deliver(int state, const QString& text);
    void Ended(bool success);
    void ShowLog();
    void ShowOuterOpen(bool on);

    State state_ = State::Idle;
    QStringList lines_;
    QString autoRouter_;                       // the router address the page itself filled in
    TPageChecks<TCheckFortwordThread> checks_; // last: its checks end before the rest of the page
};

// The decimal port 1..65535 in text, without blanks around it; none otherwise.
std::optional<std::uint16_t> ParseMappingPort(const QString& text);
// A camera or router address a mapping can name: a dotted IPv4 unicast address (not 0.x.x.x, not
// multicast or above).
bool IsMappableAddress(const QString& text);

TfrmPageBase* NewPortForwardPage(TfrmMain* main);

} // namespace qm
