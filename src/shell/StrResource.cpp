/*
 * Keeps the program's language texts. The constructor makes a private directory in the temporary
 * folder, writes each built-in language file into it and makes English current, and SetLanguage
 * later swaps the current parsed file. mutex_ guards the current code, the current file, a cache
 * of looked-up StrRes texts and a map of parsed files by path. Files are parsed outside the lock,
 * and only the swap happens under it. One instance can be installed process-wide for the free
 * GetStrRes and GetLangText, which give empty text when none is installed.
 */
#include "shell/StrResource.h"

#include "lang/BuiltinLanguages.h"
#include "protocols/Tools.h"
#include "shell/CodePage.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// Each match is replaced once and the inserted text is not searched again. For example, "a$bb"
// with "$b" replaced by " " gives "a b".
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0, at;
    while ((at = s.find(from, start)) != std::string::npos) {
        out.append(s, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(s, start, std::string::npos);
    s = std::move(out);
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool WriteNewFile(const std::string& path, std::span<const unsigned char> data) {
    // O_EXCL with O_NOFOLLOW makes the open fail on any existing name, a symbolic link included,
    // so nothing already at the path is written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // A failed or empty write ends the loop, and the short count then makes the result false.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == data.size();
}

// The store the free functions use. It is atomic so that Install and Installed may run on
// different threads.
std::atomic<TStrResource*> g_installed{nullptr};

std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// The PID in a directory name made by the constructor ("quillmoor-1234.Ab3xYz"); 0 when the name is not
// one of ours.
pid_t PidOfLangDir(std::string_view name, std::string_view programName) {
    // The shortest accepted name is the program name, "-", one digit, "." and six characters.
    // Example: for program "app", "app-1234.Ab3xYz" gives 1234.
    if (!name.starts_with(programName) || name.size() < programName.size() + 1 + 1 + 7) return 0;
    name.remove_prefix(programName.size());
    if (name.front() != '-') return 0;
    name.remove_prefix(1);
    std::string_view suffix = name.substr(name.size() - 7);
    if (suffix.front() != '.') return 0;
    for (char c : suffix.substr(1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
    std::string_view digits = name.substr(0, name.size() - 7);
    long long pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // A leading zero, a sign or a value past pid_t's range gives 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.front() == '0' || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max())
        return 0;
    return static_cast<pid_t>(pid);
}

bool ProcessRuns(pid_t pid) {
    // EPERM means a process with that PID exists but belongs to another user, so it counts as
    // running and its directory is kept.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::string ExpandEscapes(std::string_view value) {
    std::string s(value);
    // The replacements run in this order, each over the result of the one before. So "$$t" becomes
    // a tab, since "$$" is reduced to "$" before "$t" is replaced, and "$$b" becomes "$ ".
    ReplaceAll(s, "$b", " ");
    ReplaceAll(s, "$c", "=");
    ReplaceAll(s, "$n", "\r\n");
    ReplaceAll(s, "$$", "$");
    ReplaceAll(s, "$t", "\t");
    return s;
}

TStrResource::TStrResource(std::string programName, std::string tempDir)
    : programName_(programName.empty() ? tools::ProgramName() : std::move(programName)) {
    tempDir = WithSlash(tempDir.empty() ? tools::TempPath() : std::move(tempDir));
    // The PID in the name lets a later start tell a killed run's directory from a running one's.
    std::string pattern = tempDir + programName_ + "-" + std::to_string(::getpid()) + ".XXXXXX";
    // On failure langDir_ stays empty, no file is written and no language is loaded, so every text
    // then reads as empty.
    if (::mkdtemp(pattern.data()) == nullptr) return; // mode 0700, owned by us, never an existing path
    langDir_ = pattern + "/";
    ok_ = true;
    for (const auto& item : lang::BuiltinLanguages())
        ok_ = WriteNewFile(FilePathFor(item.code), item.data) && ok_;
    SetLanguage("en");
}

TStrResource::~TStrResource() {
    // Uninstalled first so the free functions cannot reach this object after it is gone.
    if (Installed() == this) Install(nullptr);
    if (!langDir_.empty()) tools::DeleteTree(langDir_, true);
}

std::string TStrResource::FilePathFor(std::string_view code) const {
    // Example: code "de" gives langDir_ + programName_ + ".lde".
    return langDir_ + programName_ + ".l" + std::string(code);
}

bool TStrResource::HasLanguageFile(std::string_view code) const {
    std::error_code ec;
    return !langDir_.empty() && !code.empty() && std::filesystem::is_regular_file(FilePathFor(code), ec);
}

void TStrResource::SetLanguage(std::string code) {
    // An unknown or empty code falls back to "en".
    if (!HasLanguageFile(code)) code = "en";
    // Read again: the file is the truth for the language made current.
    const std::string path = FilePathFor(code);
    auto file = std::make_shared<const TIniFile>(TIniFile::Load(path, cp::LegacyCodePageOf(code)));
    std::lock_guard lock(mutex_);
    code_ = std::move(code);
    cache_.clear();
    file_ = file;
    // Clearing cache_ under the same lock keeps texts of the old language from being served after
    // the swap. The full parse also replaces any Global-only entry GlobalOf stored for this path.
    parsed_[path] = std::move(file);
}

std::shared_ptr<const TIniFile> TStrResource::GlobalOf(const std::string& path) const {
    {
        std::lock_guard lock(mutex_);
        if (auto it = parsed_.find(path); it != parsed_.end()) return it->second;
    }
    // Parsed outside the lock, reading only the Global section. If another thread stored this path
    // meanwhile, emplace keeps that entry and returns it, so all callers share one parse.
    auto file = std::make_shared<const TIniFile>(
        TIniFile::Load(path, cp::LegacyCodePageOf(CodeOfFile(path)), "Global"));
    std::lock_guard lock(mutex_);
    return parsed_.emplace(path, std::move(file)).first->second;
}

std::string TStrResource::Code() const {
    std::lock_guard lock(mutex_);
    return code_;
}

std::shared_ptr<const TIniFile> TStrResource::CurrentFile() {
    std::lock_guard lock(mutex_);
    // An empty document instead of null, for when no language was ever loaded.
    if (!file_) file_ = std::make_shared<TIniFile>();
    return file_;
}

std::string TStrResource::GetStrRes(std::string_view key) {
    // INI keys match without regard to case, so the cache key is lower-cased and "OK" and "Ok"
    // share one entry.
    std::string lkey = LowerAscii(key);
    std::shared_ptr<const TIniFile> file;
    {
        std::lock_guard lock(mutex_);
        if (auto it = cache_.find(lkey); it != cache_.end()) return it->second;
        file = file_;
    }
    std::string value = file ? ExpandEscapes(file->ReadString("StrRes", key, "")) : std::string();
    std::lock_guard lock(mutex_);
    // Stored only while the current file is still the one read, so a SetLanguage in between cannot
    // leave the old language's text in the new cache. Empty results are not stored and are looked
    // up again on each call.
    if (!value.empty() && file == file_) cache_.emplace(std::move(lkey), value);
    return value;
}

std::string TStrResource::GetLangText(std::string_view section, std::string_view key) const {
    std::shared_ptr<const TIniFile> file;
    {
        std::lock_guard lock(mutex_);
        file = file_;
    }
    return file ? ExpandEscapes(file->ReadString(section, key, "")) : std::string();
}

std::vector<std::string> TStrResource::BuildLanguageList() const {
    std::vector<tools::FoundFile> found;
    if (!langDir_.empty()) tools::FindFiles(found, langDir_, true, nullptr, false, "*.l*");
    std::vector<std::string> list;
    // A file is listed only when its Global section has a name for the current language, e.g. key
    // "Name_de" while German is current. The list is sorted by path.
    std::string key = "Name_" + Code();
    for (const auto& f : found)
        if (!GlobalOf(f.path)->ReadString("Global", key, "").empty()) list.push_back(f.path);
    std::sort(list.begin(), list.end());
    return list;
}

std::string TStrResource::CodeOfFile(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Example: "/tmp/d/app.lfr" gives "fr". A name without ".l" gives "".
    std::size_t dot = name.rfind(".l");
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 2));
}

std::string TStrResource::DisplayName(std::string_view code) const {
    // The name of language code as the current language's file spells it.
    return GetLangText("Global", "Name_" + std::string(code));
}

std::string TStrResource::OwnName(std::string_view code) const {
    std::string own =
        ExpandEscapes(GlobalOf(FilePathFor(code))->ReadString("Global", "Name_" + std::string(code), ""));
    // The language's name as its own file gives it, or else the current file's name for it.
    return own.empty() ? DisplayName(code) : own;
}

int TStrResource::RemoveStaleLangDirs(std::string programName, std::string tempDir) {
    if (programName.empty()) programName = tools::ProgramName();
    tempDir = WithSlash(tempDir.empty() ? tools::TempPath() : std::move(tempDir));
    // Checked after the default, since an empty prefix would let the name match skip the program
    // name entirely.
    if (programName.empty()) return 0;
    DIR* dir = ::opendir(tempDir.c_str());
    if (!dir) return 0;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(dir)) {
        pid_t pid = PidOfLangDir(e->d_name, programName);
        // A name that is not ours gives 0, and this run's own directory is skipped by its PID.
        if (pid == 0 || pid == ::getpid()) continue;
        struct stat st {};
        // The entry is not followed through a link, so only a real directory owned by this user is
        // considered.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        if (!ProcessRuns(pid)) stale.push_back(tempDir + e->d_name);
    }
    ::closedir(dir);
    // The directories are collected first and removed only after closedir, so the folder is not
    // changed while it is being read.
    int removed = 0;
    for (const auto& path : stale)
        if (tools::DeleteTree(path, true)) ++removed; // never follows a link inside
    return removed;
}

void TStrResource::Install(TStrResource* store) {
    g_installed = store;
}
TStrResource* TStrResource::Installed() {
    return g_installed;
}

std::string GetStrRes(std::string_view key) {
    TStrResource* s = TStrResource::Installed();
    // Gives empty text when no store is installed.
    return s ? s->GetStrRes(key) : std::string();
}

std::string GetLangText(std::string_view section, std::string_view key) {
    TStrResource* s = TStrResource::Installed();
    return s ? s->GetLangText(section, key) : std::string();
}

} // namespace qm
