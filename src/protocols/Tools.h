#pragma once
// Path, file and text helpers shared by every subsystem. Stateless; safe from any thread.
// Paths use "/" and directory texts end in "/".

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::tools {

// The system's temporary directory ($TMPDIR or /tmp), with a trailing "/".
std::string TempPath();

// Full path of the running program file.
std::string ModuleFileName();
// Directory of the program file, with a trailing "/".
std::string ExeDir();
// Program file name without directory ("quillmoor").
std::string ProgramName();

// The folders the program's companion files (plug-in folders, default settings, helper programs) are
// looked up in, in this order: beside the program's real path (a link to the program is resolved),
// then the program's library folder (an installed "/usr/bin/quillmoor" has "/usr/lib/quillmoor/").
// Each ends in "/"; the library folder is left out when it is the same folder.
std::vector<std::string> ProgramDirs();
// The first of ProgramDirs() that holds name (a file or a folder, a plain relative name such as
// "Router" or "option.ini"); the first of them when none does.
std::string ProgramDirOf(std::string_view name);

// Per-user settings folder: $XDG_CONFIG_HOME (or ~/.config) + "/" + ProgramName() + "/".
// Empty when neither HOME nor XDG_CONFIG_HOME is known. Creates it (and missing levels) when asked.
std::string AppDataDir(bool create);

// Creates every missing directory level of path. True when the directory exists afterwards;
// an empty path gives true without action.
bool ForceDirs(const std::string& path);

// Appends every piece of text between occurrences of sep (case-sensitive) to out, empty pieces
// and the piece after the last separator included; an empty text appends one empty piece.
// An empty sep appends the whole text as one piece.
void SplitText(std::string_view text, std::string_view sep, std::vector<std::string>& out);

struct FoundFile {
    std::string path;
    std::filesystem::file_time_type stamp;
};

// Appends the files of dir matching any of masks (split at ";" when it holds one, else at "|";
// "*" and "?" wildcards, case-sensitive; "*.*" matches every name) to list, mask by mask, names in
// sorted order. Sub-directories are never listed; with recurse they are walked (after the callback,
// when given, returned true; below the first level always, with unique set). Symbolic links to
// directories are not followed; dangling links are skipped. With unique, a path already in list is
// skipped.
void FindFiles(std::vector<FoundFile>& list, std::string dir, bool unique, const std::function<bool()>& cont,
               bool recurse, std::string_view masks);

// Deletes every file and sub-directory below dir, and dir itself when removeRoot. Never follows a
// symbolic link (a link is removed as a link; a dir that is itself a link is not walked, only
// removed when removeRoot). Carries on past an entry it cannot delete. True only when everything
// asked for is gone: a missing dir gives true; an empty path, "/", or a path that is not a
// directory gives false and is left alone.
bool DeleteTree(const std::string& dir, bool removeRoot);

} // namespace qm::tools
