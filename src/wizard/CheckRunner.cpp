/*
 * Runs one check body on a thread of its own and lets its postings and its final result through
 * only while the runner is not detached; the same mutex guards each posting and the flag change in
 * Detach.
 */
#include "wizard/CheckRunner.h"

#include "shell/ui/Translate.h"

namespace qm {

TCheckRunner::TCheckRunner(Poster post, Finisher done) : post_(std::move(post)), done_(std::move(done)) {}

TCheckRunner::~TCheckRunner() {
    Detach();
    if (thread_.joinable()) thread_.join();
}

void TCheckRunner::Start(std::function<bool()> body) {
    // A second Start does nothing, so the body runs at most once.
    if (thread_.joinable() || finished_) return;
    thread_ = std::thread([this, body = std::move(body)] {
        const bool success = body();
        {
            std::lock_guard lock(postLock_);
            if (!detached_ && done_) done_(success);
        }
        finished_ = true;
    });
}

void TCheckRunner::Detach() {
    {
        std::lock_guard lock(postLock_);
        detached_ = true;
    }
    cancel_.Raise();
    wake_.notify_all();
}

void TCheckRunner::Post(int state, const QString& text) {
    std::lock_guard lock(postLock_);
    if (!detached_ && post_) post_(state, text);
}

void TCheckRunner::Detail(const char* key) {
    Post(psAppend, QStringLiteral("    ") + Tr(key));
}

bool TCheckRunner::Pause(std::chrono::milliseconds ms) {
    std::unique_lock lock(postLock_);
    // Detach sets the flag under postLock_ and then notifies, so the wake-up cannot be missed; the
    // wait ends early as soon as detached_ is set.
    wake_.wait_for(lock, ms, [this] { return detached_.load(); });
    return !detached_;
}

} // namespace qm
