#pragma once
// The router catalogue "Router/Router.ini" beside the program, the download addresses of the router
// list and of the plug-ins, and the download of a file with a backup of its previous copy.
//
// Everything here blocks; the windows run it off their own thread. Paths are plain file-system paths.

#include "router/PluginHost.h"
#include "shell/IniFile.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {
class TCancelFlag;
}

namespace qm::router {

// The maker's download server. The lab's name resolution points this name at its own server.
inline constexpr const char* kDefaultRouterHost = "routers.quillmoor.test";
// The one spelling of the folder of the catalogue and the plug-ins, beside the program.
inline constexpr const char* kRouterDirName = "Router";
inline constexpr const char* kCatalogueFileName = "Router.ini";

struct TDownloadUrls {
    std::string routerListUrl; // the remote router list
    std::string pluginBaseUrl; // a plug-in's address is this followed directly by its file name
};

// Reads programDir + "config.ini" [Setup] RouterUrl / DownDllURL over the defaults on host.
// Without config.ini the list is "/router/router.txt"; with config.ini but without (or with an empty)
// RouterUrl it is "/router/Router.txt" and "/router/router.txt" respectively.
TDownloadUrls LoadDownloadUrls(const std::string& programDir, std::string_view host = kDefaultRouterHost);

// programDir + "Router/" (programDir with or without a trailing "/").
std::string RouterDir(const std::string& programDir);

// One catalogue entry.
struct TRouter {
    int number = 0;         // 1-based position in the catalogue; names its "Version" key
    std::string name;       // display name in the current language (UTF-8)
    std::string pluginFile; // a plain "*.so" file name inside the Router folder
    std::string sha256;     // the plug-in file's digest from the key "sha256" + i; empty when none
};

// Appends every listed router of the catalogue at path to routers: Count from [Router], then for
// i = 1..Count the keys "R" + langCode + "Name" + i, "rpath" + i and "sha256" + i of [ROUTER]. Entries
// with an empty name or a file name that is not a plain "*.so" name (IsPluginFileName) are skipped;
// the others keep their position i.
// True when at least one router was listed. A catalogue in the legacy code page is decoded.
bool ReadRouterCatalogue(const std::string& path, std::string_view langCode, std::vector<TRouter>& routers);
// The same for a catalogue already read.
bool RoutersOfCatalogue(const TIniFile& ini, std::string_view langCode, std::vector<TRouter>& routers);

struct TDownloadOptions {
    int timeoutMs = 60000;                    // bound on the whole transfer, connect included
    std::size_t maxBytes = 32u * 1024 * 1024; // a larger file is refused
    // When raised, the transfer under way ends within a fraction of a second and fails. Not owned.
    const TCancelFlag* cancel = nullptr;
    // When given, the complete temporary file must pass it as well before it replaces the target.
    std::function<bool(const std::string& tempPath)> verify;
};

// Fetches url into target through target + ".ll". Only a complete, non-empty answer with a success
// status (that passes options.verify) replaces target; the previous copy is kept as target + ".old". On
// failure the temporary file is removed and target is untouched. True on success.
bool DownloadToFile(const std::string& url, const std::string& target, const TDownloadOptions& options = {});

// What the remote router list publishes for one router: the keys "Version" + number and
// "sha256" + number of [ROUTER]; empty texts when the list is unavailable or lacks them.
struct TPublishedPlugin {
    std::string version;
    std::string sha256;
};

// Fetches the remote router list into routerDir + "Router.tmp" and reads router number's entry. The
// temporary copies are removed.
TPublishedPlugin FetchCatalogueVersion(const TDownloadUrls& urls, const std::string& routerDir, int number,
                                       const TDownloadOptions& options = {});

// Writes "Version" + number and "sha256" + number into [ROUTER] of the catalogue at path, after a
// download of that plug-in. False when not written.
bool StoreCatalogueVersion(const std::string& cataloguePath, int number, const TPublishedPlugin& published);

// A plug-in's version text as four dotted decimal numbers ("1.0.3.12"), read from its export
// GetPluginVersion through the plug-in host; empty when the file cannot be loaded, lacks the export
// or gives anything else. This runs the plug-in's code: pass only files that passed GatePlugin.
std::string GetFileVersionText(const std::string& path, const TPluginHostOptions& options = {});

// Whether the published version is newer than the installed one, comparing the four parts as numbers.
// A published text that is empty or not a version offers nothing; an installed one that is empty or
// not a version is older than any published version.
bool IsNewerVersion(std::string_view installed, std::string_view published);

} // namespace qm::router
