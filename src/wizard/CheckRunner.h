#pragma once
// The thread of one worker check (DDNS check, port-forward check) and its postings to the page. It
// touches no window: each result line goes to post (on the worker) as a state and a text, and the
// end to done. Postings: psAppend adds a line; psReplace replaces the last line; psSuccess replaces it
// too and means the whole check succeeded. A text that begins with four blanks is a detail of the
// line before.
//
// Once Detach() returns nothing more is posted nor reported, and a Pause() in progress ends at once.
// Destroying the runner detaches it and waits for its thread; a check that holds one declares it last,
// so that the thread ends before the check's other members go.

#include "protocols/CancelFlag.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qm {

class TCheckRunner {
  public:
    enum PostState { psAppend = 0, psReplace = 1, psSuccess = 2 };
    using Poster = std::function<void(int state, const QString& text)>;
    using Finisher = std::function<void(bool success)>;

    TCheckRunner(Poster post, Finisher done);
    ~TCheckRunner();
    TCheckRunner(const TCheckRunner&) = delete;
    TCheckRunner& operator=(const TCheckRunner&) = delete;

    // Runs body on a thread of its own, once; its result goes to done unless detached meanwhile.
    void Start(std::function<bool()> body);
    void Detach();
    bool Detached() const { return detached_; }
    // Raised by Detach(): exchanges of the check that take it end at once.
    const TCancelFlag& Cancel() const { return cancel_; }
    bool Finished() const { return finished_; }

    void Post(int state, const QString& text);
    // A detail of the line before: four blanks and the language text of key.
    void Detail(const char* key);
    // Waits ms; false when detached meanwhile (then at once).
    bool Pause(std::chrono::milliseconds ms);

  private:
    Poster post_;
    Finisher done_;
    std::mutex postLock_; // Detach waits for a posting in progress
    std::condition_variable wake_;
    std::atomic<bool> detached_{false};
    std::atomic<bool> finished_{false};
    TCancelFlag cancel_;
    std::thread thread_;
};

} // namespace qm
