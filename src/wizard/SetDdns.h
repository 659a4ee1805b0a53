#pragma once
// The DDNS settings dialog of the DDNS check page: writes a DDNS account, password and server into a
// MO_I camera ("/set_ddns.cgi"), after which the camera restarts.
//
// The camera takes the values unencoded in the query, so every entry is checked before anything is
// sent: a form with a missing or unusable entry sends nothing and says which entry to correct.

#include <QDialog>
#include <functional>
#include <string>
#include <string_view>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class TfrmMain;

// The longest DDNS account, password and server the camera keeps.
inline constexpr std::size_t kMaxDdnsEntry = 64;

// The entry of the form that must be corrected first, with the message key that says why.
struct TDdnsEntryFault {
    enum Field { None, Account, Password, Server };
    Field field = None;
    const char* key = nullptr; // "IDS_..." text for the user; nullptr when the form is good
    explicit operator bool() const { return field != None; }
};

// True for a DDNS account or password that can go into the camera's query as it is: 1 to
// kMaxDdnsEntry printable ASCII characters, no blank, none of & # ? % + ; = ' " < > and no
// backslash (they would end or change a query value, or the camera's own "var" answer that holds it).
bool IsDdnsCredential(std::string_view text);

// Checks the trimmed entries in the order of the form: account, password, server (a host name or
// dotted IPv4 address, as the DDNS service client accepts it, of at most kMaxDdnsEntry characters).
TDdnsEntryFault CheckDdnsEntries(std::string_view account, std::string_view password,
                                 std::string_view server);

class TAsyncWait;

class TfrmEsy_SetDDNS : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmEsy_SetDDNS(TfrmMain* main);

    // The camera the settings are written to: its LAN URL ("http://ip[:port]") and family.
    void SetCamera(const QString& lanUrl, int family);

    // The OK button: checks the entries, sends them (on a worker; OK is disabled meanwhile), and
    // closes with the OK result when the camera took them; otherwise tells the user why and stays open.
    void Confirm();
    bool Writing() const;
    // Cancel: a write under way ends with the dialog.
    void reject() override;
    // Shows an error message; tests answer it themselves.
    std::function<void(const QString&)> showError;

    QLabel* lblID = nullptr;
    QLineEdit* edID = nullptr;
    QLabel* lblPwdDDNS = nullptr;
    QLineEdit* edPwd = nullptr;
    QCheckBox* chkShowPwd = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edServer = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

  private:
    void Fail(const char* key, QLineEdit* field = nullptr);

    TfrmMain* main_;
    TAsyncWait* wait_ = nullptr;
    QString lanUrl_;
    int family_ = -1;
};

} // namespace qm
