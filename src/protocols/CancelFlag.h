#pragma once
// A cancel flag that waits can poll as a descriptor: raised once, it stays readable, so a poll() that
// includes Fd() ends at once. Raise() may be called from any thread.

#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qm {

class TCancelFlag {
  public:
    TCancelFlag() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TCancelFlag() {
        if (fd_ >= 0) ::close(fd_);
    }
    TCancelFlag(const TCancelFlag&) = delete;
    TCancelFlag& operator=(const TCancelFlag&) = delete;

    void Raise() {
        raised_ = true;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one); // never read: stays readable
    }
    bool Raised() const { return raised_; }
    int Fd() const { return fd_; }

  private:
    int fd_;
    std::atomic<bool> raised_{false};
};

} // namespace qm
