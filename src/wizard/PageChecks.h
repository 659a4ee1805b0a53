#pragma once
// The worker checks a page has started (DDNS check, port-forward check). Each check posts its lines
// and its end to the page on the window's thread; a new showing or "Redetect" begins a new
// generation, after which the older checks are detached and whatever they still deliver is dropped.
// Checks that ended are released when the next one starts; the page waits for all of them when it
// goes (EndAll), so no check outlives the page it posts into.

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

template <typename Check> class TPageChecks {
  public:
    using Poster = std::function<void(int state, const QString& text)>;
    using Finisher = std::function<void(bool success)>;

    TPageChecks() = default;
    TPageChecks(const TPageChecks&) = delete;
    TPageChecks& operator=(const TPageChecks&) = delete;
    ~TPageChecks() { EndAll(); }

    // Older checks post nothing more from now on.
    void DetachAll() {
        ++generation_;
        for (auto& c : checks_)
            c->Detach();
    }

    // Receivers for a check about to start: deliver and end run on page's thread, and only while no
    // newer generation began. The page owns this object, so it outlives every posting.
    std::pair<Poster, Finisher> Receivers(QObject* page, std::function<void(int, const QString&)> deliver,
                                          std::function<void(bool)> end) {
        const int generation = generation_;
        Poster post = [this, page, generation, deliver](int state, const QString& text) {
            QMetaObject::invokeMethod(
                page,
                [this, generation, deliver, state, text] {
                    if (generation_ == generation) deliver(state, text);
                },
                Qt::QueuedConnection);
        };
        Finisher done = [this, page, generation, end](bool success) {
            QMetaObject::invokeMethod(
                page,
                [this, generation, end, success] {
                    if (generation_ == generation) end(success);
                },
                Qt::QueuedConnection);
        };
        return {std::move(post), std::move(done)};
    }

    // Keeps and starts a check; checks that have ended are released first (detached ones that still
    // run are kept until they end).
    void Start(std::unique_ptr<Check> check) {
        std::erase_if(checks_, [](const auto& c) { return c->Finished(); });
        checks_.push_back(std::move(check));
        checks_.back()->Start();
    }

    int Running() const {
        return static_cast<int>(
            std::count_if(checks_.begin(), checks_.end(), [](const auto& c) { return !c->Finished(); }));
    }

    // Detaches every check and waits for them (a check ends within the time-out of the request it is
    // waiting for).
    void EndAll() {
        DetachAll();
        checks_.clear();
    }

  private:
    int generation_ = 0;
    std::vector<std::unique_ptr<Check>> checks_;
};

} // namespace qm
