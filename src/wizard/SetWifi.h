#pragma once
// Step 5 of the wizard: the camera looks for wireless networks, the page shows its current wireless
// settings, the user picks a network and types its key, and the settings are written. The camera then
// restarts and the page waits until it is found again, the user having unplugged its network cable
// meanwhile: only then has the camera shown that it works on the wireless network.
//
// Each family is reached its own way: the CGI client for CGI cameras, the control session for CTP
// cameras, and plain CGI requests of this page for the MO_I and binary families (any other family is
// asked like MO_I). Every request runs off the window's thread.

#include "discovery/CtpSession.h"
#include "discovery/DevInfo.h"
#include "shell/ui/PageBase.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

class TfrmMain;

// One access point of the current scan, whatever family answered it.
struct TWiFi {
    std::string SSID;
    std::string Signal;          // as the camera gives it ("-52", "78%"); may be empty
    std::optional<int> Security; // the camera's security number (0..5 index the security list, 6 a
                                 // network the camera cannot join); none: the camera did not say
    std::optional<int> Mode;     // index of the network-type list; none: the camera did not say
    bool operator==(const TWiFi&) const = default;
};

// The access points of a "/get_wifi_scan_result.cgi" answer of the MO_I and binary families: the
// count "ap_number", then per index "ap_ssid[i]", "ap_security[i]", "ap_mode[i]", "ap_dbm0[i]". A blank
// before "=" is allowed (binary cameras write one after an SSID's name). An SSID is cut before its
// first "["; entries without an SSID are left out; a security or mode that is missing or not a number
// stays unknown, whatever the other entries say.
std::vector<TWiFi> ParseWifiScanAnswer(std::string_view answer);

// The security index (0..5) a CTP scan entry stands for, from its encryption flag (ScanField3), its
// authentication number (ScanField4) and its cipher number (ScanField5); none when they do not say
// (a WPA entry whose cipher is neither TKIP nor AES).
std::optional<int> CtpSecurityIndex(const ctp::TWiFi2& ap);
// The index a CTP camera's own settings stand for; none for a pair the list does not have.
std::optional<int> CtpSecurityIndex(const ctp::TDEVWiFi& config);
// Authentication mode and encryption type written to a CTP camera for a security index 0..5:
// "NONE"/"", "WEP"/"WEPAUTO", "WPAPSK"/"AES", "WPAPSK"/"TKIP", "WPA2PSK"/"AES", "WPA2PSK"/"TKIP".
std::pair<std::string, std::string> CtpSecurityNames(int security);

// The form as it would be written. Indexes are those of the page's selectors; -1: not chosen.
struct TWifiForm {
    bool Enable = true;
    std::string Ssid; // trimmed
    int Mode = 0;
    int Security = 0;
    int AuthType = 0;
    int KeyFormat = 0; // 0 hexadecimal, 1 ASCII
    int DefKey = 0;    // 0..3
    std::array<std::string, 4> Keys;
    std::array<int, 4> KeyBits{}; // 0: 64 bits, 1: 128 bits
    std::string WpaPsk;           // as typed
};

enum class TWifiFormError {
    None,
    NoSsid,         // wireless on without a network name
    SsidTooLong,    // more than 32 bytes
    UnsafeValue,    // a value the request cannot carry (Field names it)
    ChooseSecurity, // the security or the network type is not known
    BadShareKey,    // a WPA key that is not 8..63 printable ASCII characters or 64 hex digits
    BadWepKey,      // a WEP key that does not fit its format and length
};

struct TWifiFormCheck {
    TWifiFormError Error = TWifiFormError::None;
    std::string Field; // "ssid", "wpa_psk", "key1".. "key4"
    bool Ok() const { return Error == TWifiFormError::None; }
};

// Whether the form may be written to a camera of the family. CGI requests carry values unencoded, so
// "&", "#", "?", "%", blanks and control characters are refused; the CTP session takes blanks inside
// a value but trims its ends, so it refuses control characters and blanks at either end. For CTP the
// key of every security is the share key.
TWifiFormCheck CheckWifiForm(int family, const TWifiForm& form);

// The "/set_wifi.cgi" request (path and query) of the MO_I and binary families. None when a value
// cannot go into the URL; refused then names its parameter ("user", "ssid", ...).
std::optional<std::string> SetWifiRequest(int family, std::string_view user, std::string_view password,
                                          const TWifiForm& form, std::string* refused = nullptr);

class TfrmEsy_SetWIFI : public TfrmPageBase {
    Q_OBJECT
public:
    enum class State { Idle, Scanning, Loading, Writing, Waiting };

    explicit TfrmEsy_SetWIFI(TfrmMain* main);
    bool GoBack() override;
    bool GoNext() override;

    // The page's operations (the buttons and a click on the list run them).
    // Fills the list with what the camera sees; false when the scan failed.
    bool Scan();
    // Shows the camera's current wireless settings; false when none were shown.
    bool LoadSettings();
    // Checks the form, writes it, restarts the camera and waits for it.
    void Apply();
    // A click on the list entry at index.
    void SelectNetwork(int index);

    State GetState() const { return state_; }
    // The access points of the current scan, in list order.
    const std::vector<TWiFi>& Networks() const { return networks_; }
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
    void RunShowing();
    void ResetForm();
    void ClearList();
    void AddNetwork(TWiFi ap);
    void SecurityRule();
    void DefaultKeyRule();
    void UseWiFiClicked();
    void SsidEdited();
    TWifiForm ReadForm() const;
    bool CheckForm(const TWifiForm& form);
    void ApplyCtp(const TDevInfo& cam, const TWifiForm& form);
    void ApplyCgi(const TDevInfo& cam, const TWifiForm& form);
    void ApplyOwnCgi(const TDevInfo& cam, const TWifiForm& form);
    void WaitForCamera();
    int Message(const char* textKey, const char* captionKey, int style);
    int MessageText(const QString& text, const char* captionKey, int style);
    // Tells the user why a request did not do its work (write: it was to change settings).
    void Report(int failure, bool write);
    QString FieldName(const std::string& field) const;
    bool Current(int generation) const;

    State state_ = State::Idle;
    int generation_ = 0; // answers that arrive for an earlier showing are dropped
    int showingsDone_ = 0;
    int family_ = -1;
    std::string scanMac_; // the camera the list belongs to
    std::vector<TWiFi> networks_;
    int selected_ = -1;
    bool securityByHand_ = false; // the user chooses security and type (unknown, or SSID typed)
    bool lastScanUnreachable_ = false;
    QTimer* showTimer_ = nullptr;
};

// Creates the page for the main window's page list.
TfrmPageBase* NewSetWifiPage(TfrmMain* main);

} // namespace qm
