#pragma once
// How a window waits for a camera, router or service: the exchange runs on a worker thread and its
// result comes back to the window's thread as a call, so the window keeps painting and taking input
// meanwhile (no nested event loop). One exchange at a time per TAsyncWait.
//
// Cancel() raises the exchange's cancel flag; the exchange stops at its next safe point and its
// result (saying so) still arrives through done. Destroying the wait (with its window) raises the flag
// and joins the worker; done is then never called. An exchange therefore never touches a window: it
// gets its inputs by value and gives its result back.

#include "protocols/CancelFlag.h"

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace qm {

class TAsyncWait : public QObject {
  public:
    // owner: the window whose thread receives the results; it shows the busy cursor while waiting.
    explicit TAsyncWait(QWidget* owner) : QObject(owner), owner_(owner) {}
    ~TAsyncWait() override { Stop(); }
    TAsyncWait(const TAsyncWait&) = delete;
    TAsyncWait& operator=(const TAsyncWait&) = delete;

    // Runs work(cancel) on a worker and then done(result) on the owner's thread. False, and nothing
    // runs, while an earlier exchange is still under way.
    template <typename Work, typename Done> bool Start(Work work, Done done) {
        using R = std::invoke_result_t<Work&, const TCancelFlag&>;
        if (running_) return false;
        if (thread_.joinable()) thread_.join();
        cancel_ = std::make_shared<TCancelFlag>();
        running_ = true;
        if (owner_) owner_->setCursor(Qt::BusyCursor);
        const unsigned generation = ++generation_;
        jobGeneration_ = generation;
        // The worker may use `this`: the destructor joins it before the object goes.
        thread_ = std::thread(
            [this, generation, cancel = cancel_, work = std::move(work), done = std::move(done)]() mutable {
                auto result = std::make_shared<R>(work(*cancel));
                // Queued to this object: dropped by Qt when the wait is destroyed before it is delivered,
                // and ignored when Stop() came first.
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, result, done = std::move(done)]() mutable {
                        if (generation != generation_) return;
                        Finish();
                        done(std::move(*result));
                    },
                    Qt::QueuedConnection);
            });
        return true;
    }

    // Asks the running exchange to stop; its result still arrives.
    void Cancel() {
        if (cancel_) cancel_->Raise();
    }
    bool Running() const { return running_; }
    bool Cancelling() const { return running_ && cancel_ && cancel_->Raised(); }

    // From the worker: fn runs on the owner's thread soon (progress); dropped once the exchange was
    // stopped or the wait is gone.
    void Post(std::function<void()> fn) {
        const unsigned generation = jobGeneration_; // the exchange's own: Stop() moves generation_ on
        QMetaObject::invokeMethod(
            this,
            [this, generation, fn = std::move(fn)] {
                if (generation == generation_) fn();
            },
            Qt::QueuedConnection);
    }

    // Cancels the exchange under way and waits for its worker; its done is never called.
    void Stop() {
        ++generation_;
        Cancel();
        if (thread_.joinable()) thread_.join();
        if (running_ && owner_) owner_->unsetCursor();
        running_ = false;
    }

  private:
    void Finish() {
        if (thread_.joinable()) thread_.join(); // the worker's last act was to queue this call
        running_ = false;
        if (owner_) owner_->unsetCursor();
    }

    QPointer<QWidget> owner_;
    std::shared_ptr<TCancelFlag> cancel_;
    std::thread thread_;
    bool running_ = false;
    std::atomic<unsigned> generation_{0};
    std::atomic<unsigned> jobGeneration_{0};
};

} // namespace qm
