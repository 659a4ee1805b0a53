#pragma once
// Waiting for a camera to come back after a restart: seconds left in large digits, an optional blinking
// hint, and a cancel button; ends as soon as discovery finds the camera again.

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

namespace qm {

class TfrmMain;

class TfrmCountdown : public QDialog {
    Q_OBJECT
  public:
    enum Result { crFound = 0, crCancelled = 1, crTimedOut = 2 };

    explicit TfrmCountdown(TfrmMain* main);
    // Sets up one wait; an empty hint keeps the dialog's own text and does not blink.
    void Prepare(int seconds, const QString& mac, const QString& ip, const QString& hint);
    int ResultCode() const { return result_; }
    int SecondsLeft() const { return left_; }
    // Asks whether to cancel (the confirmation box), for the cancel button and the frame's close button.
    // Tests answer it themselves.
    std::function<bool()> confirmCancel;

    QLabel* lblHint = nullptr;
    QLabel* lblTime = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;

    // One second of the countdown, and one look for the camera (what the timers run).
    void SecondTick();
    void LookForCamera();
    // Cancel: the button, Esc and the frame's close button; asks first.
    void reject() override;

  private:
    TfrmMain* main_;
    int total_ = 60, left_ = 60, result_ = crCancelled;
    bool decided_ = false; // found or timed out: the cancel question, if open, no longer decides
    QString mac_, ip_;
    bool blink_ = false;
};

// Shows the countdown modally and returns crFound, crCancelled or crTimedOut.
int RestartCountdown(TfrmMain* main, int seconds, const QString& mac, const QString& ip,
                     const QString& hint = {});

} // namespace qm
