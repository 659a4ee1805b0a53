/*
 * Tests TAsyncWait, which runs work on another thread and hands its result to a callback on the
 * window's thread while that thread's event loop keeps running. Only one exchange runs at a time.
 * Cancel signals the TCancelFlag, which the work can poll through its descriptor, and the result
 * is still delivered. Stop and destruction cancel the work and wait for it, and they drop both the
 * result and any progress sent with Post.
 */
#include "shell/ui/Async.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <thread>

namespace {

using qm::TAsyncWait;
using qm::TCancelFlag;
using Clock = std::chrono::steady_clock;

// Work that waits for its cancel flag (at most 30 s): an exchange with a silent peer.
bool WaitForCancel(const TCancelFlag& cancel) {
    // The flag's descriptor becomes readable on cancel, so poll returns above 0 and the work gives
    // true. A 30 s timeout gives false.
    pollfd p{cancel.Fd(), POLLIN, 0};
    return ::poll(&p, 1, 30000) > 0;
}

TEST(AsyncWait, TheResultArrivesOnTheWindowsThreadWhileItKeepsRunning) {
    QWidget window;
    TAsyncWait wait(&window);
    std::thread::id workedOn, doneOn;
    int result = 0;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The 5 ms timer counts event loop turns during the work's 100 ms sleep. More than 3 ticks
    // shows the window thread was not blocked.
    timer.start(5);
    ASSERT_TRUE(wait.Start(
        [&](const TCancelFlag&) {
            workedOn = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return 42;
        },
        [&](int r) {
            doneOn = std::this_thread::get_id();
            result = r;
        }));
    EXPECT_TRUE(wait.Running());
    // A second Start while one runs returns false and starts nothing.
    EXPECT_FALSE(wait.Start([](const TCancelFlag&) { return 0; }, [](int) {})) << "one exchange at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return result == 42; }, 5000));
    EXPECT_FALSE(wait.Running());
    EXPECT_NE(workedOn, doneOn);
    EXPECT_EQ(doneOn, std::this_thread::get_id());
    EXPECT_GT(ticks, 3) << "the event loop was not served while the work ran";
}

TEST(AsyncWait, CancelEndsTheWorkAndItsResultStillArrives) {
    QWidget window;
    TAsyncWait wait(&window);
    std::optional<bool> cancelled;
    wait.Start(WaitForCancel, [&](bool c) { cancelled = c; });
    wait.Cancel();
    EXPECT_TRUE(wait.Cancelling());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.has_value(); }, 5000));
    EXPECT_TRUE(*cancelled);
}

TEST(AsyncWait, StoppedOrDestroyedWaitsEndAtOnceAndDeliverNothing) {
    QWidget window;
    bool delivered = false;
    int posted = 0;
    {
        TAsyncWait wait(&window);
        wait.Start(
            [&](const TCancelFlag& cancel) {
                wait.Post([&] { ++posted; });
                return WaitForCancel(cancel);
            },
            [&](bool) { delivered = true; });
        const auto start = Clock::now();
        wait.Stop();
        // Stop must cancel and join well within 5 s, while the work alone would wait 30 s.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(wait.Running());
        // A new exchange after a stop runs normally.
        bool second = false;
        wait.Start([](const TCancelFlag&) { return 1; }, [&](int) { second = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return second; }, 5000));

        // Leaving the scope destroys the wait under way: it cancels and joins.
        wait.Start(WaitForCancel, [&](bool) { delivered = true; });
    }
    // Queued events get a chance to run, so a leaked delivery or Post would show here.
    QTest::qWait(50);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(posted, 0) << "progress of a stopped exchange was delivered";
}

} // namespace
