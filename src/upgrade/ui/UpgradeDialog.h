#pragma once
// The upgrade dialog: the user picks a firmware file and sends it to one camera, as system firmware or
// as the firmware of its built-in web pages. The file is checked whole before anything is sent; the
// check and the transfer run off the window's thread, which keeps painting and taking input, with the
// progress shown. Cancel stops either transfer: an HTTP upload at its next progress report, while part
// of the file is still to go out (once all of it is out the camera has it, and its answer decides); a
// CTP camera's socket upgrade at its next wait.

#include "upgrade/HttpUpgrade.h"
#include "upgrade/SocketUpgrade.h"

#include <QDialog>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace qm {

class TAsyncWait;
class TfrmMain;

class TfrmUpgradeSoft : public QDialog {
    Q_OBJECT
  public:
    // Checking: the package is read; Uploading: the transfer runs; Stopping: Cancel was pressed and the
    // transfer has not ended yet; Done: the camera took the firmware.
    enum class State { Idle, Checking, Uploading, Stopping, Done };

    TfrmUpgradeSoft(TfrmMain* main, QWidget* parent = nullptr);
    ~TfrmUpgradeSoft() override;

    // The camera: family code, its IP address, HTTP port and account.
    void SetCamera(int family, const QString& host, quint16 port, const QString& user,
                   const QString& password);

    // The browse button: the file dialog with the family's filter; the chosen path goes into Edit1.
    void Browse();
    // The upgrade button. Starts the upgrade and returns at once; its outcome is shown in a message box
    // when it ended, and the dialog closes itself with Accepted after a successful one.
    void Upgrade();
    // The cancel button: stops the check or transfer under way (see above); the dialog stays open.
    void CancelUpgrade();

    State GetState() const { return state_; }
    // Whether a check or transfer is under way.
    bool Busy() const {
        return state_ == State::Checking || state_ == State::Uploading || state_ == State::Stopping;
    }
    // The filter the file dialog gets, in the program's "text|pattern" form.
    QString FileFilter() const;

    // Hooks; the defaults are the program's. Tests answer them.
    std::function<QString(const QString& filter)> pickFile; // "" when the user cancels
    std::function<int(const QString& text, const QString& caption, int style)> messageBox;
    // Called on the window's thread with each progress report of a socket upgrade.
    std::function<void(const upgrade::TUpgradeProgress&)> progressSeen;

    // Timing of the socket upgrade (option.ini's key included) and the HTTP uploads' time-out.
    upgrade::TUpgradeOptions sessionOptions;
    std::chrono::milliseconds httpTimeout{60000};

    QRadioButton* RadioButton2 = nullptr; // web-page firmware
    QRadioButton* RadioButton1 = nullptr; // system firmware
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* BitBtn1 = nullptr; // browse
    QPushButton* BitBtn2 = nullptr; // upgrade
    QPushButton* BitBtn3 = nullptr; // exit
    QProgressBar* pbUpgrade = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnCancel = nullptr;

    // Escape and Exit: while a transfer runs they cancel it instead of closing. Destroying the dialog
    // cancels the transfer and waits for its thread.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void UpgradeBySocket(const QString& path);
    void PackageChecked(const std::string& path, const upgrade::TPackageCheck& check);
    void SessionEnded(const upgrade::TUpgradeResult& result);
    void UploadByHttp(const QString& path, bool system);
    void UploadEnded(const upgrade::THttpUpgradeResult& result);
    void Running(bool on, bool cancellable);
    void ShowProgress(const upgrade::TUpgradeProgress& progress);
    void ShowUploadProgress(std::uint64_t sent, std::uint64_t total);
    int Message(const QString& text, const char* captionKey, int style);

    TfrmMain* main_;
    int family_ = -1;
    QString host_, user_, password_;
    quint16 port_ = 80;
    QString filter_;
    State state_ = State::Idle;
    TAsyncWait* wait_ = nullptr;                        // the package check and the HTTP upload
    std::unique_ptr<upgrade::TUpgradeSession> session_; // while a socket upgrade runs (its own thread)
    bool wholeFileSent_ = false;                        // the HTTP upload has no byte left to send
};

// Shows the dialog modally for one camera; true when the camera took the firmware.
bool RunUpgradeDialog(TfrmMain& main, QWidget* parent, int family, const QString& host, quint16 port,
                      const QString& user, const QString& password);

} // namespace qm
