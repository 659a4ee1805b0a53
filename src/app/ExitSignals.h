#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the way closing its window does, so that the language
// folder, the single-instance lock and the local socket are removed on the way out. The handler only
// writes the signal's number into a pipe; the event loop reads it and calls the handler given here on the
// UI thread.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace qm {

class TExitSignals : public QObject {
  public:
    // Needs the application object. onSignal(signal number) runs on this thread, from the event loop.
    explicit TExitSignals(std::function<void(int)> onSignal);
    // Restores the default actions.
    ~TExitSignals() override;
    TExitSignals(const TExitSignals&) = delete;
    TExitSignals& operator=(const TExitSignals&) = delete;

    bool Installed() const { return notifier_ != nullptr; }

  private:
    void Drain();

    std::function<void(int)> onSignal_;
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace qm
