#pragma once
// Asks for a camera's account and, when verification is on, tests it against the camera with the
// request that suits the camera's family before the user may go on.

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class TAsyncWait;
class TfrmMain;
struct TDevInfo;

class TfrmAuthInput : public QDialog {
    Q_OBJECT
  public:
    enum Check { caAccepted = 0, caNoConnection = -1, caRefused = -2 };

    explicit TfrmAuthInput(TfrmMain* main);
    void SetVerify(bool on) { verify_ = on; }
    // Also sets how long an account may be: the MO_I family's setting datagram holds 13 characters.
    void SetFamily(int family);
    void SetCameraUrl(const QString& url) { url_ = url; }
    void SetMac(const QString& mac) { mac_ = mac; }

    // Tests the account (trimmed) against the camera with its family's check, on a worker; done gets
    // a Check on the window's thread. OK is disabled meanwhile; Cancel ends the check.
    void CheckAccount(const QString& user, const QString& password, std::function<void(int)> done);
    bool Checking() const;
    // The OK button: closes when the account was accepted, else tells the user and stays.
    void Confirm();
    void reject() override;
    // Shows an error; tests answer it themselves.
    std::function<void(const QString&)> showError;

    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edUser = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edPwd = nullptr;
    QLabel* lblTip = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

  private:
    TfrmMain* main_;
    TAsyncWait* wait_ = nullptr;
    bool verify_ = false;
    int family_ = -1;
    QString url_, mac_;
};

// Makes sure the wizard's camera account (CamUser, CamPwd) opens the camera: tries it first, and asks
// for another one with the login dialog (window-modal, not blocking) when it does not. done(true) on
// the window's thread when an account was accepted (then CamUser and CamPwd hold it, trimmed).
void ConfirmCameraAccount(TfrmMain& main, const TDevInfo& camera, std::function<void(bool)> done);

} // namespace qm
