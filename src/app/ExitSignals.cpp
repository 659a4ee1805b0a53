/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls on the event loop. The constructor opens a
 * non-blocking pipe, watches its read end with a QSocketNotifier and installs OnSignal, which only
 * writes the signal number as one byte. Drain empties the pipe and hands the callback the last
 * number read. The destructor restores the default actions before it clears g_writeFd and closes
 * the pipe.
 */
#include "app/ExitSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, kept global because a signal handler receives no object; -1 while no
// instance is installed.
volatile sig_atomic_t g_writeFd = -1;

void OnSignal(int sig) {
    // write may change errno, and the code the signal interrupted may still read it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Non-blocking: when the pipe is full, enough signals are waiting already.
    [[maybe_unused]] ssize_t n = ::write(g_writeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TExitSignals::TExitSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    // When the pipe cannot be made, nothing is installed and Installed() stays false.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TExitSignals::Drain);
    g_writeFd = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART restarts most system calls the signal interrupts, so they do not fail with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}

TExitSignals::~TExitSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    g_writeFd = -1;
    delete notifier_;
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void TExitSignals::Drain() {
    unsigned char buf[16];
    ssize_t n;
    int last = 0;
    // Reads until the non-blocking pipe is empty, so several signals collapse into one call that
    // gets the last one.
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0)
        last = buf[n - 1];
    if (last && onSignal_) onSignal_(last);
}

} // namespace qm
