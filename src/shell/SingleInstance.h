#pragma once
// One running instance per user and desktop: an exclusive lock on a file in the user's runtime folder.
// The lock is taken atomically (flock) and the kernel releases it when the process ends, also after a
// crash, so no stale marker can block a later start. The holder removes the file when it is destroyed.

#include <string>

namespace qm {

class TInstanceLock {
  public:
    // name: the program's name; the lock and the running instance's local socket are named after it,
    // the user and the display.
    explicit TInstanceLock(const std::string& name, std::string runtimeDir = {});
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // True when this process holds the lock (no other instance runs); tries once.
    bool Acquired() const { return fd_ >= 0; }
    // The name of the local socket on which the running instance listens to "raise" requests.
    const std::string& ServerName() const { return serverName_; }

  private:
    int fd_ = -1;
    std::string lockPath_;
    std::string serverName_;
};

} // namespace qm
