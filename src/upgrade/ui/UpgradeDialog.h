#pragma once
// The upgrade dialog: the user picks a firmware file and sends it to one camera, as system firmware or
// as the firmware of its built-in web pages. The file is checked whole before anything is sent; the
// transfer runs off the window's thread with its progress shown. A CTP camera's socket upgrade can be
// cancelled; the HTTP uploads end by themselves within their time-outs.

#include "upgrade/SocketUpgrade.h"

#include <atomic>
#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace qm {

class TfrmMain;

class TfrmUpgradeSoft : public QDialog {
    Q_OBJECT
public:
    enum class State { Idle, Checking, Uploading, Done };

    TfrmUpgradeSoft(TfrmMain* main, QWidget* parent = nullptr);
    ~TfrmUpgradeSoft() override;

    // The camera: family code, its IP address, HTTP port and account.
    void SetCamera(int family, const QString& host, quint16 port, const QString& user, const QString& password);

    // The browse button: the file dialog with the family's filter; the chosen path goes into Edit1.
    void Browse();
    // The upgrade button. Returns once the upgrade ended; the dialog closes itself with Accepted after
    // a successful one.
    void Upgrade();
    // Ends a running socket upgrade (nothing happens for an HTTP upload, which ends by its time-outs).
    void CancelUpgrade();

    State GetState() const { return state_; }
    // The filter the file dialog gets, in the program's "text|pattern" form.
    QString FileFilter() const;

    // Hooks; the defaults are the program's. Tests answer them.
    std::function<QString(const QString& filter)> pickFile;  // "" when the user cancels
    std::function<int(const QString& text, const QString& caption, int style)> messageBox;
    // Called on the window's thread with each progress report of a socket upgrade.
    std::function<void(const upgrade::TUpgradeProgress&)> progressSeen;

    // Timing of the socket upgrade (option.ini's key included) and the HTTP uploads' time-out.
    upgrade::TUpgradeOptions sessionOptions;
    std::chrono::milliseconds httpTimeout{60000};

    QRadioButton* RadioButton2 = nullptr;  // web-page firmware
    QRadioButton* RadioButton1 = nullptr;  // system firmware
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // browse
    QPushButton* BitBtn2 = nullptr;  // upgrade
    QPushButton* BitBtn3 = nullptr;  // exit
    QProgressBar* pbUpgrade = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnCancel = nullptr;

    // Escape and Exit: while a transfer runs they cancel it instead of closing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void UpgradeBySocket(const QString& path);
    void UploadByHttp(const QString& path, bool system);
    void Running(bool on, bool cancellable);
    void ShowProgress(const upgrade::TUpgradeProgress& progress);
    int Message(const QString& text, const char* captionKey, int style);

    TfrmMain* main_;
    int family_ = -1;
    QString host_, user_, password_;
    quint16 port_ = 80;
    QString filter_;
    State state_ = State::Idle;
    upgrade::TUpgradeSession* session_ = nullptr;  // while a socket upgrade runs
    std::atomic<bool>* stopUpload_ = nullptr;      // while an HTTP upload runs: raised by Cancel
};

// Shows the dialog modally for one camera; true when the camera took the firmware.
bool RunUpgradeDialog(TfrmMain& main, QWidget* parent, int family, const QString& host, quint16 port,
                      const QString& user, const QString& password);

} // namespace qm
