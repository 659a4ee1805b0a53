#include "protocols/Tools.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace qm::tools {
namespace {

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// "*" matches any run of characters, "?" exactly one; everything else literally, case-sensitive.
bool MaskMatches(std::string_view mask, std::string_view name) {
    std::size_t m = 0, n = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

bool NameMatches(std::string_view mask, std::string_view name) {
    // Masks written for every file ("*.*") also match names without a dot.
    if (mask == "*.*") return true;
    return MaskMatches(mask, name);
}

// Entry names of a directory, sorted so results do not depend on the file system's order.
std::vector<std::string> SortedNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Find(std::vector<FoundFile>& list, std::unordered_set<std::string>& known, const std::string& dir,
          bool unique, const std::function<bool()>& cont, bool recurse,
          const std::vector<std::string>& masks) {
    const std::vector<std::string> names = SortedNames(dir);
    for (const std::string& mask : masks) {
        for (const std::string& name : names) {
            if (!NameMatches(mask, name)) continue;
            const std::string path = dir + name;
            std::error_code ec;
            // The followed status: a link to a directory counts as a directory and is skipped; a
            // dangling link has no time stamp and is skipped as well.
            if (fs::is_directory(path, ec)) continue;
            const fs::file_time_type stamp = fs::last_write_time(path, ec);
            if (ec) continue;
            if (unique && known.count(path) != 0) continue;
            known.insert(path);
            list.push_back({path, stamp});
        }
    }
    if (!recurse || (cont && !cont())) return;
    for (const std::string& name : names) {
        const std::string path = dir + name;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(path, ec)))
            Find(list, known, path + "/", true, nullptr, recurse, masks);
    }
}

// The owner's full rights on a directory about to be emptied. A refusal shows when it is opened or
// emptied.
void GiveOwnerRights(int dirFd, const char* name, mode_t mode) {
    if (fchmodat(dirFd, name, (mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) return;
}

// Removes everything inside the open directory dirFd. Never follows a link: entries are examined
// with lstat semantics and directories are opened with O_NOFOLLOW relative to their parent, so a
// link swapped in during the walk cannot lead outside the tree. Carries on after a failure so that
// as much as possible goes; the result says whether everything went.
bool ClearDir(int dirFd) {
    DIR* d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A directory we own but may not write to is the counterpart of a read-only entry:
            // give it the owner's rights back before emptying it.
            if ((st.st_mode & S_IRWXU) != S_IRWXU && st.st_uid == geteuid())
                GiveOwnerRights(dirFd, name.c_str(), st.st_mode);
            const int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = false;
                continue;
            }
            const bool cleared = ClearDir(sub);
            if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 || !cleared) ok = false;
        } else if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    closedir(d); // closes dirFd too
    return ok;
}

} // namespace

std::string TempPath() {
    const std::string dir = EnvText("TMPDIR");
    return WithSlash(dir.empty() ? std::string("/tmp") : dir);
}

std::string ModuleFileName() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ExeDir() {
    const std::string file = ModuleFileName();
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::vector<std::string> ProgramDirs() {
    const std::string exeDir = ExeDir();
    std::vector<std::string> dirs{exeDir};
    if (exeDir.empty()) return dirs;
    // The library folder as the install lays it out relative to the program's folder.
    std::error_code ec;
    const fs::path lib = fs::weakly_canonical(fs::path(exeDir) / QM_LIBDIR_FROM_BINDIR, ec);
    if (ec) return dirs;
    const std::string libDir = WithSlash(lib.string());
    if (libDir != exeDir) dirs.push_back(libDir);
    return dirs;
}

std::string ProgramDirOf(std::string_view name) {
    const std::vector<std::string> dirs = ProgramDirs();
    for (const std::string& dir : dirs) {
        std::error_code ec;
        if (fs::exists(dir + std::string(name), ec)) return dir;
    }
    return dirs.front();
}

std::string ProgramName() {
    const std::string file = ModuleFileName();
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string AppDataDir(bool create) {
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
    std::string base = EnvText("XDG_CONFIG_HOME");
    if (base.empty() || base.front() != '/') {
        const std::string home = EnvText("HOME");
        if (home.empty()) return {};
        base = WithSlash(home) + ".config";
    }
    const std::string dir = WithSlash(base) + ProgramName() + "/";
    if (create) ForceDirs(dir);
    return dir;
}

bool ForceDirs(const std::string& path) {
    if (path.empty()) return true;
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

void SplitText(std::string_view text, std::string_view sep, std::vector<std::string>& out) {
    if (sep.empty()) {
        out.emplace_back(text);
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return;
        }
        out.emplace_back(text.substr(start, at - start));
        start = at + sep.size();
    }
}

void FindFiles(std::vector<FoundFile>& list, std::string dir, bool unique, const std::function<bool()>& cont,
               bool recurse, std::string_view masks) {
    if (dir.empty()) return;
    dir = WithSlash(std::move(dir));
    std::vector<std::string> maskList;
    SplitText(masks, masks.find(';') != std::string_view::npos ? ";" : "|", maskList);
    std::unordered_set<std::string> known;
    known.reserve(list.size());
    for (const FoundFile& f : list)
        known.insert(f.path);
    Find(list, known, dir, unique, cont, recurse, maskList);
}

bool DeleteTree(const std::string& dir, bool removeRoot) {
    // Without the trailing "/" the last component is the entry itself, not what a link points to.
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path == "/") return false;

    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT; // nothing there: nothing left to delete
    if (S_ISLNK(st.st_mode))
        // Whatever it points to is not this tree's to delete; the link itself goes when asked.
        return removeRoot && unlink(path.c_str()) == 0;
    if (!S_ISDIR(st.st_mode)) return false;

    if ((st.st_mode & S_IRWXU) != S_IRWXU && st.st_uid == geteuid())
        GiveOwnerRights(AT_FDCWD, path.c_str(), st.st_mode);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool cleared = ClearDir(fd);
    if (!removeRoot) return cleared;
    return rmdir(path.c_str()) == 0 && cleared;
}

} // namespace qm::tools
