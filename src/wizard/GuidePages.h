#pragma once
// Steps 1 and 2 of the wizard: how to connect the camera's power supply and its network cable, each with
// a help link that opens a small information box.

#include "shell/ui/Link.h"
#include "shell/ui/PageBase.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace qm {

// A borderless information box with one text and a close button.
class TFrmQInfo : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmQInfo(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QLabel* Label1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
};

struct TGuideStep;

class TfrmGuidePage : public TfrmPageBase {
    Q_OBJECT
  public:
    TfrmGuidePage(TfrmMain* main, const TGuideStep& step);
    bool GoBack() override;
    bool GoNext() override;
    // Opens the help box (modal).
    void ShowHelp();
    // The help box about to be shown; tests read and close it.
    std::function<void(TFrmQInfo&)> onHelpShown;

    TLinkLabel* helpLink = nullptr;

  private:
    const TGuideStep& step_;
};

// Step 1 (power) and step 2 (cable).
TfrmPageBase* NewLinkSourcePage(TfrmMain* main);
TfrmPageBase* NewEsyLinePage(TfrmMain* main);

} // namespace qm
