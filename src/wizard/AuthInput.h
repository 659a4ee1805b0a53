#pragma once
// Asks for a camera's account and, when verification is on, tests it against the camera with the
// request that suits the camera's family before the user may go on.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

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

    // Tests the account (trimmed) against the camera; runs its request off the window's thread.
    int CheckAccount(const QString& user, const QString& password);
    // The OK button: closes when the account was accepted, else tells the user and stays.
    void Confirm();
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
    bool verify_ = false;
    int family_ = -1;
    QString url_, mac_;
};

// Makes sure the wizard's camera account (CamUser, CamPwd) opens the camera: tries it first, and asks
// for another one with the login dialog when it does not. True when an account was accepted (then
// CamUser and CamPwd hold it, trimmed).
bool ConfirmCameraAccount(TfrmMain& main, const TDevInfo& camera);

} // namespace qm
