#pragma once
// Step 8 of the wizard: the camera is set up. The page shows the addresses it is viewed under, on the
// LAN and from the Internet, each with a button that opens it in the browser; "Set Other Camera"
// starts over at the device list with the next camera number.

#include "shell/ui/PageBase.h"

#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class TfrmEsy_SelAccess : public TfrmPageBase {
    Q_OBJECT
  public:
    explicit TfrmEsy_SelAccess(TfrmMain* main);
    bool GoBack() override;
    bool GoNext() override;

    // Opens an address with the desktop's browser; tests answer it themselves.
    std::function<void(const QString& url)> openUrl;

    QLabel* lblTitle = nullptr;
    QLabel* lblLanUrl = nullptr;
    QLineEdit* edLanUrl = nullptr;
    QPushButton* spbOpenLanUrl = nullptr;
    QLabel* lblOutUrl = nullptr;
    QLineEdit* edOuterUrl = nullptr;
    QPushButton* spbOutUrlOpen = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* imgArrow = nullptr;
    QPushButton* btnPre = nullptr;
    QPushButton* btnNext = nullptr;

    // What the page told: reached from the Internet (congratulations), LAN only because the
    // port-forward check failed, or LAN only with the Internet not checked.
    enum class Outcome { Internet, LanOnly, Unchecked };
    Outcome Told() const { return outcome_; }

  protected:
    void OnShow() override;

  private:
    void Open(const QLineEdit* field);
    void ShowOutcome();
    Outcome outcome_ = Outcome::Unchecked;
};

TfrmPageBase* NewCompletionPage(TfrmMain* main);

} // namespace qm
