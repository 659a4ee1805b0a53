#pragma once
// The welcome page: greeting, language choice, the way into the wizard, and the stored choice of
// opening the program in advanced mode.

#include "shell/ui/PageBase.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace qm {

class TfrmSel_Mode : public TfrmPageBase {
    Q_OBJECT
  public:
    explicit TfrmSel_Mode(TfrmMain* main);

    // Fills the language box with the offered languages, named in the current language.
    void FillLanguages();

    QLabel* Label5 = nullptr;
    QLabel* TeLabel2 = nullptr;
    QLabel* lblLan = nullptr;
    QComboBox* cmbLan = nullptr;
    QPushButton* btnEasy = nullptr;
    QPushButton* TeButton1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label3 = nullptr;
    QCheckBox* chkAdvMode = nullptr;

  private:
    void LanguagePicked(int index);
    bool filling_ = false;
};

} // namespace qm
