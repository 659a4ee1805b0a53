#pragma once
// Step 5 of the wizard: the camera looks for wireless networks, the page shows its current wireless
// settings, the user picks a network and types its key, and the settings are written. The camera then
// restarts and the page waits until it is found again, the user having unplugged its network cable
// meanwhile: only then has the camera shown that it works on the wireless network.
//
// The camera's family does the exchanges and says which parts of the form apply; the page shows the
// answers. Every exchange runs on a worker while the page stays usable: what would start a second one
// is disabled meanwhile, and leaving the page cancels it (its answer is then dropped).

#include "discovery/DevInfo.h"
#include "families/Family.h"
#include "shell/ui/PageBase.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace qm {

class TAsyncWait;
class TfrmMain;

class TfrmEsy_SetWIFI : public TfrmPageBase {
    Q_OBJECT
  public:
    enum class State { Idle, Scanning, Loading, Writing, Waiting };

    explicit TfrmEsy_SetWIFI(TfrmMain* main);
    // Cancels the exchange under way and waits for its worker.
    ~TfrmEsy_SetWIFI() override;
    bool GoBack() override;
    bool GoNext() override;

    // The page's operations (the buttons and a click on the list run them).
    // Starts filling the list with what the camera sees; false when nothing was started (no camera,
    // or an exchange is under way).
    bool Scan();
    // Checks the form and starts writing it; once the camera took it, it restarts and is waited for.
    void Apply();
    // A click on the list entry at index.
    void SelectNetwork(int index);

    // Idle once the page's operation has ended (an exchange the page left may still be ending).
    State GetState() const { return state_; }
    // Whether an exchange is still running on the worker, also one whose answer will be dropped.
    bool Exchanging() const;
    // The access points of the current scan, in list order.
    const family::TWifiNetworks& Networks() const { return networks_; }
    // The list entry the settings refer to (the SSID field's tag); -1 when none.
    int SelectedNetwork() const { return selected_; }
    // Times the work of a showing (scan and load) has ended.
    int ShowingsDone() const { return showingsDone_; }

    // Message boxes (text, caption, style) -> idOk, idYes, idNo; tests answer them.
    std::function<int(const QString&, const QString&, int)> showMessage;
    // The restart wait (seconds, MAC, IP, hint) -> TfrmCountdown's result; tests answer it.
    std::function<int(int, const QString&, const QString&, const QString&)> restartWait;

    QGroupBox* GroupBox1 = nullptr;
    QTreeWidget* lstWiFi = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* chkUseWiFi = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtSSID = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* cmbMode = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* cmbSecurity = nullptr;
    QLabel* lblShareKey = nullptr;
    QLineEdit* edtShareKey = nullptr;
    QCheckBox* chkShowKey = nullptr;
    QLabel* lblAuthMode = nullptr;
    QComboBox* cmbAuthMode = nullptr;
    QLabel* lblHex = nullptr;
    QComboBox* chkHex = nullptr;
    QLabel* lblSelKey = nullptr;
    QComboBox* cmbSelKey = nullptr;
    std::array<QLabel*, 4> lblKey{};
    std::array<QLineEdit*, 4> edtKey{};
    std::array<QComboBox*, 4> cmbHex{};
    QCheckBox* chkShowWepKey = nullptr;
    QLabel* lblOK = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* btnPre = nullptr;
    QPushButton* btnNext = nullptr;

  protected:
    void OnShow() override;
    void OnHide() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A showing: scan, then load (unless the camera could not be asked), then the form is ready.
    void RunShowing();
    bool StartScan(bool showing);
    void ShowScan(const std::string& mac, family::TOutcome outcome, family::TWifiNetworks networks,
                  bool showing);
    bool StartLoad();
    bool ShowLoaded(family::TOutcome outcome, const std::optional<family::TWifiShown>& shown);
    void FinishShowing(bool loaded);
    void StartWrite(const TDevInfo& cam, const family::TWifiForm& form);
    // True, and the page made ready for what waited, when the answer is for an earlier showing.
    bool Dropped(int generation);
    void SetState(State state);
    void UpdateButtons();
    void AllowApply();

    void ResetForm();
    void ClearList();
    void AddNetwork(family::TWiFi ap);
    void SecurityRule();
    void DefaultKeyRule();
    void UseWiFiClicked();
    void SsidEdited();
    family::TWifiForm ReadForm() const;
    bool CheckForm(const family::TWifiForm& form);
    void WaitForCamera();
    int Message(const char* textKey, const char* captionKey, int style);
    int MessageText(const QString& text, const char* captionKey, int style);
    // Tells the user why an exchange did not do its work (write: it was to change settings).
    void Report(family::TOutcome outcome, bool write);
    QString FieldName(const std::string& field) const;

    State state_ = State::Idle;
    TAsyncWait* wait_ = nullptr;
    int generation_ = 0;       // answers that arrive for an earlier showing are dropped
    bool showPending_ = false; // a showing waits for the end of an exchange the page left
    int showingsDone_ = 0;
    const family::TCameraFamily* family_ = nullptr; // the current camera's
    family::TWifiFields fields_;
    bool scanAllowed_ = false;
    bool applyAllowed_ = false; // besides no exchange being under way
    std::string scanMac_;       // the camera the list belongs to
    family::TWifiNetworks networks_;
    int selected_ = -1;
    bool securityByHand_ = false; // the user chooses security and type (unknown, or SSID typed)
    QTimer* showTimer_ = nullptr;
};

// Creates the page for the main window's page list.
TfrmPageBase* NewSetWifiPage(TfrmMain* main);

} // namespace qm
