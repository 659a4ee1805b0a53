#pragma once
// Step 3 of the wizard: the cameras found on the LAN, mirrored from the discovery list twice a second;
// "Next" records the picked camera as the wizard's current camera.

#include "shell/ui/Link.h"
#include "shell/ui/PageBase.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace qm {

class TfrmEsy_DevList : public TfrmPageBase {
    Q_OBJECT
  public:
    explicit TfrmEsy_DevList(TfrmMain* main);

    bool GoBack() override;
    bool GoNext() override;
    // Brings the rows in line with the discovery list; fromTimer as by Timer1.
    void UpdateList(bool fromTimer);
    void Refresh();

    QLabel* Label1 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QPushButton* btnRefresh = nullptr;
    TLinkLabel* Label2 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* plInfo = nullptr;
    QTimer* Timer1 = nullptr;

  protected:
    void OnShow() override;
    void OnHide() override;

  private:
    void ShowHelp();
};

} // namespace qm
