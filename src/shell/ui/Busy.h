#pragma once
// Long camera requests run on a worker thread while the window keeps painting and answering; the
// caller's window is disabled meanwhile so that nothing can start a second request or close it.

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <thread>
#include <type_traits>

namespace qm {

// Runs fn() on a worker thread and returns its result; fn must not touch any window. While it runs,
// owner (when given) is disabled and the busy cursor shows.
template <typename F> auto RunWithoutFreezing(QWidget* owner, F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    QPointer<QWidget> guard(owner);
    if (guard) guard->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QEventLoop loop;
    std::atomic<bool> done{false};
    R result{};
    std::thread worker([&] {
        result = fn();
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    QApplication::restoreOverrideCursor();
    if (guard) guard->setEnabled(true);
    return result;
}

} // namespace qm
