#pragma once
// The language store: the built-in language files written out at start-up, the current language,
// message lookup by key and the list of languages offered to the user.
//
// Files are written into a directory private to this process (made with mkdtemp under the temporary
// directory, named programName-PID.XXXXXX), so a second instance never touches the first one's files, and
// removed again with the store. Directories of processes that were killed are removed by a later start
// (RemoveStaleLangDirs).

#include "shell/IniFile.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

// Expands the escapes of language file values, in this order: "$b" blank, "$c" "=", "$n" CR LF,
// "$$" "$", "$t" tab.
std::string ExpandEscapes(std::string_view value);

class TStrResource {
  public:
    // Writes every built-in language file into a new private directory below tempDir (default: the
    // system's temporary directory). programName gives the file names: programName + ".l" + code.
    explicit TStrResource(std::string programName = {}, std::string tempDir = {});
    ~TStrResource();
    TStrResource(const TStrResource&) = delete;
    TStrResource& operator=(const TStrResource&) = delete;

    // False when the directory or a file could not be written (the store then has no files: every
    // lookup gives its default).
    bool Ok() const { return ok_; }
    const std::string& LangDir() const { return langDir_; }
    std::string FilePathFor(std::string_view code) const;
    std::string LangFilePath() const { return FilePathFor(Code()); }
    bool HasLanguageFile(std::string_view code) const;

    // Makes the code current; a code without a file falls back to "en".
    void SetLanguage(std::string code);
    std::string Code() const;

    // The expanded value of key in section "StrRes" of the current file; empty when missing.
    // Safe from any thread.
    std::string GetStrRes(std::string_view key);
    // One key of one section of the current file, expanded; empty when missing.
    std::string GetLangText(std::string_view section, std::string_view key) const;
    // The current file, parsed once per language (for translating windows). Never null.
    std::shared_ptr<const TIniFile> CurrentFile();

    // Language files of LangDir offered to the user: those whose "Global" section has a non-empty
    // "Name_" + current code. Sorted by file name.
    std::vector<std::string> BuildLanguageList() const;
    // "W.lcn" -> "cn".
    static std::string CodeOfFile(std::string_view path);
    // The display name of a language in the current language.
    std::string DisplayName(std::string_view code) const;
    // The name a language gives itself ("Name_" + code in its own file: "English", "Polski", ...), so
    // that a user finds theirs whatever the current language; the current language's name for it when
    // its file names none.
    std::string OwnName(std::string_view code) const;

    // Removes the language directories below tempDir that processes which no longer run left behind:
    // only directories (never a link) named programName-PID.XXXXXX and owned by this user, whose PID is
    // not a running process. Returns how many were removed.
    static int RemoveStaleLangDirs(std::string programName = {}, std::string tempDir = {});

    // The process-wide store used by the free functions below (set by the main window).
    static void Install(TStrResource* store);
    static TStrResource* Installed();

  private:
    // A language file's "Global" section, read once (the whole file for one SetLanguage read).
    std::shared_ptr<const TIniFile> GlobalOf(const std::string& path) const;

    std::string programName_;
    std::string langDir_;
    bool ok_ = false;
    mutable std::mutex mutex_; // guards code_, cache_, file_ and parsed_
    std::string code_ = "en";
    std::unordered_map<std::string, std::string> cache_; // lower-case key -> value
    std::shared_ptr<const TIniFile> file_;
    mutable std::unordered_map<std::string, std::shared_ptr<const TIniFile>> parsed_; // by path: GlobalOf
};

// GetStrRes of the installed store; empty when none is installed.
std::string GetStrRes(std::string_view key);
std::string GetLangText(std::string_view section, std::string_view key);

} // namespace qm
