#include "protocols/HandOver.h"

namespace qm {

THandOver::THandOver(std::function<void()> wake)
    : wake_(std::move(wake)), uiThread_(std::this_thread::get_id()) {}

bool THandOver::RunSync(std::function<void()> fn, const std::atomic<bool>* cancel) {
    if (IsUiThread()) {
        fn();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    {
        std::lock_guard lock(mutex_);
        if (cancel && cancel->load()) return false;
        queue_.push_back(task);
    }
    if (wake_) wake_();
    std::unique_lock lock(mutex_);
    doneCv_.wait(lock, [&] { return task->done || (cancel && cancel->load()); });
    if (task->done) return true;
    // Cancelled while still queued: the UI thread is not running it (it is the one cancelling), so
    // marking it dropped under the lock guarantees it never runs.
    task->dropped = true;
    return false;
}

void THandOver::Pump() {
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard lock(mutex_);
            while (!queue_.empty() && queue_.front()->dropped)
                queue_.pop_front();
            if (queue_.empty()) return;
            task = queue_.front();
            queue_.pop_front();
        }
        task->fn();
        {
            std::lock_guard lock(mutex_);
            task->done = true;
        }
        doneCv_.notify_all();
    }
}

void THandOver::CancelWaiters() {
    { std::lock_guard lock(mutex_); }
    doneCv_.notify_all();
}

} // namespace qm
