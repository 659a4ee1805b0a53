#pragma once
// The camera editor of the advanced window: shows the selected camera's name, ports, network mode and
// addresses, its LAN and Internet addresses, version, MAC and DDNS password; sends new network settings
// by the camera's family (Apply, One Key Set); checks the camera's DDNS account at the maker's service;
// opens the router's port mapping and the firmware upgrade for the camera. It never changes the found
// record: a camera whose settings were sent is dropped from the list and found again.

#include "advanced/OuterAddress.h"
#include "discovery/DevInfo.h"
#include "protocols/DdnsService.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QSpinBox;
class QTabWidget;

namespace qm {

class TAsyncWait;
class TCancelFlag;
class TfrmAdv_Main;
class TIPEdit;

// One port the router should forward to the camera.
struct TWantedPort {
    QString ip, port, protocol;
};

// What the upgrade dialog needs to reach the camera.
struct TUpgradeRequest {
    int family = dfNone;
    QString host;
    quint16 port = 80;
    QString user, password;
};

class TAdvEditor : public QWidget {
    Q_OBJECT
  public:
    explicit TAdvEditor(TfrmAdv_Main* adv);

    // Fills the editor from the selected row's record (or empties it without one).
    void RefreshEditor();
    // The discovery manager's DDNS change: shows the new Internet address when the record is the
    // camera being shown.
    void RefreshOuterUrl(const TDevInfo& record);
    // Refreshes when the selected camera changed or its record was replaced with other settings, so that
    // the periodic list refresh does not undo the user's edits.
    void FollowSelection();
    // The computer's address changed: the one-key button needs one.
    void ComputerChanged();
    // The window was hidden.
    void Hidden();

    // Button handlers. Apply: true when the settings are on their way (the row goes once the camera
    // took them; Applying() meanwhile).
    bool Apply();
    bool Applying() const;
    void OneKeySet();
    void CheckOuterUrl();
    void OpenLanUrl();
    void OpenOuterUrl();
    void SetPortMapping();
    void Upgrade();

    // The camera whose new settings went out, until it is found again at its new address (then the
    // editor says so and it is selected) or awaitMs pass (then the editor says it was not found).
    const QString& AwaitedMac() const { return awaitedMac_; }
    void CameraListChanged();
    int awaitMs = 60000;

    // The MAC of the camera shown, empty when none.
    const QString& ShownMac() const { return shownMac_; }
    // The values the editor would send now (after the checks of Apply passed).
    TDevInfo CollectValues(const TDevInfo& found) const;

    // Hooks; the defaults are the program's. Tests answer them.
    std::function<int(const QString& text, const QString& caption, int style)> messageBox;
    // Asks for the camera account: prefilled user / password in, entries out (trimmed). False: cancelled.
    std::function<bool(int family, QString& user, QString& password)> askAccount;
    std::function<void(const QString& url)> openUrl;
    std::function<ddns::TDdnsService(const std::string& host)> ddnsService;
    std::function<void(const QString& routerIp, const std::vector<TWantedPort>& ports)> runPortMapping;
    // Shows the upgrade dialog modally; true when it ended with a successful upgrade.
    std::function<bool(const TUpgradeRequest&)> runUpgrade;

    // Controls, named as the language files name them.
    QTabWidget* PageControl = nullptr;
    QWidget* tabBase = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edName = nullptr;
    QLabel* Label8 = nullptr;
    QSpinBox* edPort = nullptr;
    QLabel* lblDataPort = nullptr;
    QSpinBox* edDataPort = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* cmbIPAss = nullptr;
    QComboBox* cmbIPAssBak = nullptr;
    QLabel* lblIP = nullptr;
    TIPEdit* edIP = nullptr;
    QLabel* lblSubmask = nullptr;
    TIPEdit* edSubMask = nullptr;
    QLabel* lblGateway = nullptr;
    TIPEdit* edGateway = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edUrl = nullptr;
    QPushButton* spbOpen = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* edOuterUrl = nullptr;
    QPushButton* spbCheckOuterUrl = nullptr;
    QPushButton* spbOpenOuterUrl = nullptr;
    QPushButton* btnFill = nullptr;
    QPushButton* BtnPortMap = nullptr;
    QPushButton* btnApply = nullptr;
    QWidget* tabOther = nullptr;
    QLabel* Label11 = nullptr;
    QLineEdit* edVersion = nullptr;
    QLabel* lblPreMac = nullptr;
    QLineEdit* lblMac = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edDDnsPwd = nullptr;
    QCheckBox* chkShowDdnsPwd = nullptr;
    QPushButton* btnUpgrade = nullptr;

  private:
    void BuildControls();
    void ModeChanged();
    void UserChanged();
    void SetOuterButtons();
    int Message(const char* textKey, const char* captionKey, int style);
    void ShowAddressStarts();
    // The selected camera's record, looked up again by MAC.
    const TDevInfo* Camera() const;
    bool CameraSelected() const { return Camera() != nullptr; }
    QWidget* Window() const;

    TfrmAdv_Main* adv_;
    TAsyncWait* outerCheck_ = nullptr; // the Internet address check; made on its first use
    bool filling_ = false;
    QString shownMac_;
    TDevInfo shown_;              // the record as the editor was last filled from it
    int upgradeFamily_ = dfNone;  // the family the upgrade button serves
    TAsyncWait* apply_ = nullptr; // the settings being written
    QString awaitedMac_;
    std::string awaitedIp_;
    QTimer* awaitTimer_ = nullptr;
    void AwaitCamera(const std::string& mac, const std::string& ip);
    void AwaitEnded(bool found);
};

} // namespace qm
