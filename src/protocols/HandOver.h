#pragma once
// Hands work from worker threads to the user-interface thread and waits for it.
//
// Every change to shared program state (the found-device list above all) runs on the UI thread. A
// worker calls RunSync(); the work is queued, the UI side is woken through the wake function, and the
// UI thread runs it from Pump(). The worker waits until the work has run, or until its cancel flag is
// raised: then work that has not started is dropped, so a closing owner can join its threads without
// waiting for a UI thread that is itself busy closing.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qm {

class THandOver {
  public:
    // wake: called from any thread after work was queued; it must make the UI thread call Pump() soon
    // (a queued event, a pipe...). The THandOver is created on the UI thread.
    explicit THandOver(std::function<void()> wake);
    THandOver(const THandOver&) = delete;
    THandOver& operator=(const THandOver&) = delete;

    // Runs fn on the UI thread and waits until it ran: true. On the UI thread itself fn runs at once.
    // False when *cancel was raised (see CancelWaiters) before fn started; fn then never runs.
    bool RunSync(std::function<void()> fn, const std::atomic<bool>* cancel = nullptr);

    // UI thread: runs all work queued so far, in order.
    void Pump();

    // UI thread: wakes every waiting worker so that one whose cancel flag is raised returns.
    void CancelWaiters();

    bool IsUiThread() const { return std::this_thread::get_id() == uiThread_; }

  private:
    struct Task {
        std::function<void()> fn;
        bool done = false;
        bool dropped = false;
    };
    std::function<void()> wake_;
    std::thread::id uiThread_;
    std::mutex mutex_;
    std::condition_variable doneCv_;
    std::deque<std::shared_ptr<Task>> queue_;
};

} // namespace qm
