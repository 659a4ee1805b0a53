/*
 * Works out where the router list and the plug-ins are downloaded from, reads the local router
 * catalogue into TRouter entries, downloads a file so that it replaces its target only when the
 * transfer is complete and verified, and compares plug-in versions. The version of a router comes
 * from the remote list through FetchCatalogueVersion. IsNewerVersion compares it with
 * GetFileVersionText of the installed plug-in. After a download, StoreCatalogueVersion records the
 * version and digest the list gave. Every function blocks.
 */
#include "router/RouterCatalogue.h"

#include "protocols/HttpFetch.h"
#include "router/PluginFile.h"
#include "shell/CodePage.h"
#include "shell/IniFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace qm::router {
namespace fs = std::filesystem;

namespace {

// An empty dir stays empty, so the joined path is then relative, for example "config.ini".
std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// A missing key or any text that is not wholly a number, such as "12a" or " 12", reads as 0. A
// Count of 0 therefore lists no router.
int ReadInt(const TIniFile& ini, std::string_view section, std::string_view key) {
    std::string text = ini.ReadString(section, key, "");
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

using TVersion = std::array<unsigned, 4>;

std::optional<TVersion> ParseVersion(std::string_view text) {
    TVersion v{};
    std::size_t part = 0, pos = 0;
    while (true) {
        std::size_t dot = text.find('.', pos);
        std::string_view piece =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (piece.empty() || piece.size() > 5 || part >= v.size()) return std::nullopt;
        unsigned n = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        if (ec != std::errc() || end != piece.data() + piece.size() || n > 0xFFFF) return std::nullopt;
        v[part++] = n;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (part != v.size()) return std::nullopt;
    return v;
}

} // namespace

// With config.ini present, a missing RouterUrl key selects the capitalised "Router.txt", while an
// empty value keeps the default "router.txt". An empty DownDllURL keeps the default plug-in
// address.
TDownloadUrls LoadDownloadUrls(const std::string& programDir, std::string_view host) {
    const std::string server = "http://" + std::string(host);
    TDownloadUrls urls{server + "/router/router.txt", server + "/router/"};
    const std::string configPath = WithSlash(programDir) + "config.ini";
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined is treated as a
    // missing config.ini.
    if (!fs::is_regular_file(configPath, ec)) return urls;

    TIniFile config = TIniFile::Load(configPath);
    auto routerUrl = config.Get("Setup", "RouterUrl");
    if (!routerUrl)
        urls.routerListUrl = server + "/router/Router.txt";
    else if (!routerUrl->empty())
        urls.routerListUrl = *routerUrl;
    auto dllUrl = config.Get("Setup", "DownDllURL");
    if (dllUrl && !dllUrl->empty()) urls.pluginBaseUrl = *dllUrl;
    return urls;
}

std::string RouterDir(const std::string& programDir) {
    return WithSlash(programDir) + kRouterDirName + "/";
}

bool ReadRouterCatalogue(const std::string& path, std::string_view langCode, std::vector<TRouter>& routers) {
    return RoutersOfCatalogue(TIniFile::Load(path, cp::LegacyCodePageOf(langCode)), langCode, routers);
}

bool RoutersOfCatalogue(const TIniFile& ini, std::string_view langCode, std::vector<TRouter>& routers) {
    const int count = ReadInt(ini, "Router", "Count");
    // The entries that name a file, in order: a Count far beyond them (a damaged or hostile download)
    // costs nothing.
    std::vector<int> numbers;
    // Only keys written "rpath" in any letter case and followed by the canonical decimal form of
    // 1..Count are taken. "rpath07" is refused because to_string(7) is "7", and "rpath0" is
    // refused because n must be at least 1.
    for (const std::string& key : ini.Keys("ROUTER")) {
        if (key.size() <= 5 || !EqualsNoCase(std::string_view(key).substr(0, 5), "rpath")) continue;
        int n = 0;
        const auto [end, ec] = std::from_chars(key.data() + 5, key.data() + key.size(), n);
        if (ec == std::errc() && end == key.data() + key.size() && n >= 1 && n <= count &&
            std::to_string(n) == std::string_view(key).substr(5))
            numbers.push_back(n);
    }
    // Sorting gives catalogue order by number, and unique drops a number found twice under keys
    // that differ only in case.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    bool listed = false;
    for (const int i : numbers) {
        const std::string n = std::to_string(i);
        // With langCode "EN" and i = 3, the key read is "RENName3".
        std::string name = ini.ReadString("ROUTER", "R" + std::string(langCode) + "Name" + n, "");
        std::string file = ini.ReadString("ROUTER", "rpath" + n, "");
        if (name.empty() || !IsPluginFileName(file)) continue;
        routers.push_back({i, std::move(name), std::move(file), ini.ReadString("ROUTER", "sha256" + n, "")});
        listed = true;
    }
    return listed;
}

bool DownloadToFile(const std::string& url, const std::string& target, const TDownloadOptions& options) {
    const std::string temp = target + ".ll";
    std::error_code ec;
    // Every failure path goes through this lambda, so the partial temporary file never survives.
    auto discard = [&] {
        fs::remove(temp, ec);
        return false;
    };
    {
        // The scope closes the stream before verify and the renames look at the file.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return discard();
        http::HttpRequest req;
        req.url = url;
        req.timeoutMs = options.timeoutMs;
        req.maxBody = options.maxBytes;
        req.cancel = options.cancel;
        // As the servers that publish catalogues and plug-ins have always been asked (some filter on it).
        req.userAgent = "Mozilla/3.0 (compatible; Indy Library)";
        req.accept = "text/html, */*";
        req.cookies = true;
        http::HttpResult res = http::HttpGet(req);
        if (!res.Ok() || res.body.empty()) return discard();
        out.write(res.body.data(), static_cast<std::streamsize>(res.body.size()));
        // Checking the stream after close also catches a write that failed only when the data was
        // flushed.
        out.close();
        if (!out) return discard();
    }
    if (options.verify && !options.verify(temp)) return discard();
    const std::string old = target + ".old";
    fs::remove(old, ec);
    // A missing target is not an error: on a first download nothing is moved to ".old".
    if (fs::exists(target, ec)) {
        fs::rename(target, old, ec);
        if (ec) return discard();
    }
    fs::rename(temp, target, ec);
    if (ec) {
        // Put the previous copy back so a failed rename never leaves the target missing.
        std::error_code ignored;
        // When no previous copy was moved away, this rename fails quietly and the target stays
        // absent.
        fs::rename(old, target, ignored);
        return discard();
    }
    return true;
}

TPublishedPlugin FetchCatalogueVersion(const TDownloadUrls& urls, const std::string& routerDir, int number,
                                       const TDownloadOptions& options) {
    // Any failure of the download yields empty version and digest texts.
    const std::string temp = WithSlash(routerDir) + "Router.tmp";
    if (!DownloadToFile(urls.routerListUrl, temp, options)) return {};
    const TIniFile list = TIniFile::Load(temp, "GB18030");
    const std::string n = std::to_string(number);
    TPublishedPlugin published{list.ReadString("ROUTER", "Version" + n, ""),
                               list.ReadString("ROUTER", "sha256" + n, "")};
    std::error_code ec;
    fs::remove(temp, ec);
    // A replaced earlier Router.tmp would have been kept by DownloadToFile as ".old", so that
    // backup is removed as well.
    fs::remove(temp + ".old", ec);
    return published;
}

bool StoreCatalogueVersion(const std::string& cataloguePath, int number, const TPublishedPlugin& published) {
    // The whole catalogue is read and written back in GB18030, the same code page
    // FetchCatalogueVersion reads the list in.
    TIniFile ini = TIniFile::Load(cataloguePath, "GB18030");
    const std::string n = std::to_string(number);
    ini.Set("ROUTER", "Version" + n, published.version);
    // A digest the list no longer gives would refuse the new file: it goes with the file it named.
    ini.Set("ROUTER", "sha256" + n, published.sha256);
    return ini.Save(cataloguePath);
}

std::string GetFileVersionText(const std::string& path, const TPluginHostOptions& options) {
    std::string raw;
    if (QueryPluginVersion(path, raw, options).code != qmPluginOk) return {};
    std::string text;
    if (auto parsed = ParseVersion(raw)) {
        for (std::size_t i = 0; i < parsed->size(); ++i)
            text += (i ? "." : "") + std::to_string((*parsed)[i]);
    }
    return text;
}

bool IsNewerVersion(std::string_view installed, std::string_view published) {
    auto pub = ParseVersion(published);
    if (!pub) return false;
    auto inst = ParseVersion(installed);
    return !inst || *inst < *pub;
}

} // namespace qm::router
