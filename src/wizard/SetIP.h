#pragma once
// Step 4 of the wizard: the picked camera gets network settings that fit the computer's network, the
// page waits until the camera answers discovery from its new address, checks that its web page
// answers, and offers that address.

#include "discovery/DevInfo.h"
#include "families/Family.h"
#include "shell/ui/PageBase.h"

#include <QElapsedTimer>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qm {

class TAsyncWait;

class TfrmEsy_SetIP : public TfrmPageBase {
    Q_OBJECT
  public:
    enum class State { Idle, Waiting, Checking, Done };

    explicit TfrmEsy_SetIP(TfrmMain* main);
    ~TfrmEsy_SetIP() override;
    bool GoBack() override;
    bool GoNext() override;
    State GetState() const { return state_; }

    // The wait for a camera that restarts: first a pause, then a look for it every 100 ms.
    int settleMs = 30000;
    int searchMs = 50000;

    QLabel* lblChecking = nullptr;
    QLabel* imgError = nullptr; // beside a failure
    QProgressBar* Image1 = nullptr;
    QLabel* lblOK = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* edLanUrl = nullptr;
    QPushButton* spbOpenLanUrl = nullptr;
    QLabel* imgArrow = nullptr;
    QLabel* lblDevAuthInfo = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnJNext = nullptr;
    QTimer* Timer2 = nullptr;

  protected:
    void OnShow() override;
    void OnHide() override;

  private:
    void Start();
    void WaitTick();
    void Sent(const TDevInfo& found, family::TOutcome outcome);
    void ShowWifiStep();
    void Check(const TDevInfo& rec);
    void CheckResult(bool reachable);
    void EndConfiguring();
    void EndWaits();
    void Message(const QString& text, bool error = false);
    void ShowAnswer(bool on);

    State state_ = State::Idle;
    int generation_ = 0; // results of an earlier showing are dropped
    TDevInfo next_;
    QString waitMac_;
    QTimer* waitTimer_ = nullptr;
    QElapsedTimer waited_;
    TAsyncWait* apply_ = nullptr; // the settings being written
    TAsyncWait* check_ = nullptr; // whether the camera answers at its address
};

} // namespace qm
