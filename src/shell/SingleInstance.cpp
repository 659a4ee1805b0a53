#include "shell/SingleInstance.h"

#include "protocols/Tools.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

TInstanceLock::TInstanceLock(const std::string& name, std::string runtimeDir) {
    if (runtimeDir.empty()) {
        const char* xdg = std::getenv("XDG_RUNTIME_DIR");
        runtimeDir = (xdg && *xdg) ? xdg : tools::TempPath();
    }
    if (runtimeDir.back() != '/') runtimeDir += '/';
    std::string display;
    if (const char* d = std::getenv("DISPLAY")) display = d;
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); display.empty() && w) display = w;
    for (char& c : display)
        if (c == '/' || c == ':' || c == '.') c = '_';
    std::string base = name + "-" + std::to_string(::getuid()) + (display.empty() ? "" : "-" + display);
    serverName_ = runtimeDir + base + ".sock";

    lockPath_ = runtimeDir + base + ".lock";
    // The holder removes the file when it ends, so the file we opened may be gone by the time the lock is
    // ours: then the lock guards nothing, and we try again on the file now at the path.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        struct stat st {};
        // In a shared temporary folder, refuse a file someone else planted for us.
        if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return;
        }
        struct stat now {};
        if (::lstat(lockPath_.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
}

TInstanceLock::~TInstanceLock() {
    if (fd_ < 0) return;
    ::unlink(lockPath_.c_str()); // while still holding it: a starting instance then makes a new file
    ::close(fd_);
}

} // namespace qm
