/*
 * Tests the router plugin catalogue: plugin file names, version ordering, download addresses from
 * config.ini, reading Router.ini entries per language, storing versions, downloading with a
 * guarded replace, fetching the published version, and reading a plugin's version through a
 * separate host program. The fixture tests use the dir, Path, WriteFile and ReadFile helpers from
 * RouterTestUtil, and the network tests use a local HttpTestServer.
 */
#include "RouterTestUtil.h"
#include "router/PluginFile.h"
#include "router/RouterCatalogue.h"
#include "support/HttpTestServer.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace qm::router;
using namespace routertest;
using qm::test::HttpTestServer;
using qm::test::Reply;
namespace canned = qm::test::canned;

// A name must end in a lower-case ".so" with something before it, without any directory separator
// and without a leading dot.
TEST(IsPluginFileName, AcceptsOnlyAPlainSharedObjectNameInsideTheFolder) {
    for (const char* ok : {"upnp_igd.so", "tp-link 1.so", "a..b.so", "x.so"})
        EXPECT_TRUE(IsPluginFileName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../evil.so", "/etc/evil.so", "sub/x.so", "sub\\x.so",
                            ".hidden.so", ".so", "Router.ini", "router.txt", "x.so.1", "x.SO", "x.dll"})
        EXPECT_FALSE(IsPluginFileName(bad)) << bad;
    // The length of 6 keeps the embedded NUL, which must be refused rather than cut short.
    EXPECT_FALSE(IsPluginFileName(std::string_view("a\0b.so", 6)));
}

TEST(IsNewerVersion, ComparesThePartsAsNumbers) {
    struct Case {
        const char* installed;
        const char* published;
        bool newer;
    };
    // An empty or unparsable installed version always counts as older; a published text that is
    // empty, has three parts or holds a non-number is never newer.
    for (const Case c :
         {Case{"2.0.0.1", "10.0.0.0", true}, // a text comparison misses this update
          Case{"1.0.0.9", "1.0.0.10", true}, Case{"1.0.0.10", "1.0.0.9", false},
          Case{"1.2.3.4", "1.2.3.4", false}, Case{"", "1.0.0.1", true}, Case{"junk", "1.0.0.1", true},
          Case{"1.0.0.1", "", false}, Case{"1.0.0.1", "1.0.1", false}, Case{"1.0.0.1", "2.0.0.x", false}}) {
        EXPECT_EQ(IsNewerVersion(c.installed, c.published), c.newer) << c.installed << " vs " << c.published;
    }
}

class CatalogueTest : public TempDirTest {};

TEST_F(CatalogueTest, DownloadAddressesFollowConfigIni) {
    const std::string host = "http://" + std::string(kDefaultRouterHost);
    struct Case {
        const char* config; // nullptr: no config.ini
        std::string list, base;
    };
    // Section and key names match case-insensitively, and empty values count as absent.
    const Case cases[] = {
        {nullptr, host + "/router/router.txt", host + "/router/"},
        {"[Setup]\r\nOther=1\r\n", host + "/router/Router.txt", host + "/router/"},
        {"[Setup]\r\nRouterUrl=\r\nDownDllURL=\r\n", host + "/router/router.txt", host + "/router/"},
        {"[setup]\r\nrouterurl=http://127.0.0.1:81/list.txt\r\nDownDllURL=http://127.0.0.1:81/dl/\r\n",
         "http://127.0.0.1:81/list.txt", "http://127.0.0.1:81/dl/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(none)");
        fs::remove(dir / "config.ini");
        if (c.config) WriteFile(Path("config.ini"), c.config);
        TDownloadUrls urls = LoadDownloadUrls(dir.string());
        EXPECT_EQ(urls.routerListUrl, c.list);
        EXPECT_EQ(urls.pluginBaseUrl, c.base);
    }
}

TEST_F(CatalogueTest, ListsNamedEntriesWithTheirPositionAndRefusesUnsafeFiles) {
    // An entry is listed only with a name in the language and a file that passes IsPluginFileName:
    // 2 lacks a path, 4, 5 and 7 name unsafe files, and 6 has no name.
    WriteFile(
        Path("Router.ini"),
        "[Router]\r\nCount=6\r\n[ROUTER]\r\nRenName1=First\r\nrpath1=first.so\r\nRenName2=Second\r\n"
        "RenName3=Third\r\nrpath3=third.so\r\nRenName4=Evil\r\nrpath4=../../evil.so\r\n"
        "RenName5=Abs\r\nrpath5=/tmp/evil.so\r\nrpath6=noname.so\r\nRcnName1=\xB5\xDA\xD2\xBB\r\n"
        "sha2563=ab12\r\n[Router]\r\nCount=7\r\n[ROUTER]\r\nRenName7=Overwrites\r\nrpath7=Router.ini\r\n");
    std::vector<TRouter> routers;
    ASSERT_TRUE(ReadRouterCatalogue(Path("Router.ini"), "en", routers));
    ASSERT_EQ(routers.size(), 2u);
    EXPECT_EQ(routers[0].number, 1);
    EXPECT_EQ(routers[0].name, "First");
    EXPECT_EQ(routers[0].pluginFile, "first.so");
    EXPECT_EQ(routers[1].number, 3); // keeps its position for its version key
    EXPECT_EQ(routers[1].pluginFile, "third.so");
    EXPECT_EQ(routers[0].sha256, "");
    EXPECT_EQ(routers[1].sha256, "ab12");

    // Names in the current language only; a legacy-coded catalogue is decoded.
    routers.clear();
    ASSERT_TRUE(ReadRouterCatalogue(Path("Router.ini"), "cn", routers));
    ASSERT_EQ(routers.size(), 1u);
    EXPECT_EQ(routers[0].name, "\xE7\xAC\xAC\xE4\xB8\x80"); // "第一"
    routers.clear();
    // A language without any names gives false, as does a missing file, which also leaves the list
    // empty.
    EXPECT_FALSE(ReadRouterCatalogue(Path("Router.ini"), "pl", routers));
    EXPECT_FALSE(ReadRouterCatalogue(Path("missing.ini"), "en", routers));
    EXPECT_TRUE(routers.empty());
}

TEST_F(CatalogueTest, ACountFarBeyondItsEntriesListsTheEntries) {
    // A damaged or hostile download: the entries it has are listed, without walking two thousand
    // million numbers first.
    WriteFile(Path("Router.ini"),
              "[Router]\r\nCount=2147483647\r\n[ROUTER]\r\nRenName3=Third\r\nrpath3=third.so\r\n"
              "RenName1=First\r\nRPATH1=first.so\r\nrpath01=zero.so\r\nrpath1=later.so\r\n");
    std::vector<TRouter> routers;
    // Despite the huge Count, only entries 1 and 3 come back; "RPATH1" matches its key
    // case-insensitively.
    ASSERT_TRUE(ReadRouterCatalogue(Path("Router.ini"), "en", routers));
    ASSERT_EQ(routers.size(), 2u);
    EXPECT_EQ(routers[0].number, 1);
    EXPECT_EQ(routers[0].pluginFile, "first.so"); // the first of its keys counts, in any case
    EXPECT_EQ(routers[1].number, 3);
}

TEST_F(CatalogueTest, StoredVersionIsReadBackAndKeepsTheRest) {
    WriteFile(Path("Router.ini"), "[Router]\r\nCount=1\r\n[ROUTER]\r\nRenName1=First\r\nrpath1=first.so\r\n");
    // The second store replaces the version, and its empty digest removes the earlier one.
    ASSERT_TRUE(StoreCatalogueVersion(Path("Router.ini"), 1, {"1.0.0.10", "aa"}));
    ASSERT_TRUE(StoreCatalogueVersion(Path("Router.ini"), 1, {"1.0.0.11", ""}));
    std::vector<TRouter> routers;
    EXPECT_TRUE(ReadRouterCatalogue(Path("Router.ini"), "en", routers));
    ASSERT_EQ(routers.size(), 1u);
    EXPECT_EQ(routers[0].sha256, ""); // the digest goes with the file it named
    std::string text = ReadFile(Path("Router.ini"));
    EXPECT_NE(text.find("Version1=1.0.0.11"), std::string::npos) << text;
    EXPECT_EQ(text.find("1.0.0.10"), std::string::npos) << text;
}

TEST_F(CatalogueTest, DownloadReplacesTheTargetOnlyWithACompleteNonEmptyFile) {
    HttpTestServer server([](const qm::test::SeenRequest& req) {
        const std::string p = req.Path();
        if (p == "/good") return canned::Status(200, "new contents");
        if (p == "/empty") return canned::Status(200, "");
        if (p == "/cut") {
            Reply r;
            r.kind = Reply::Kind::CutBody;
            r.body = "0123456789";
            r.cutAt = 4;
            return r;
        }
        if (p == "/silent") {
            Reply r;
            r.kind = Reply::Kind::Silence;
            return r;
        }
        return canned::Status(404, "not here");
    });
    const std::string target = Path("plugin.so");
    TDownloadOptions quick;
    quick.timeoutMs = 500; // bounds the silent server
    // Each failing download must leave the working copy untouched, with no ".ll" temporary and no
    // ".old" backup.
    for (const char* failing : {"/missing", "/empty", "/cut", "/silent"}) {
        SCOPED_TRACE(failing);
        WriteFile(target, "working copy");
        EXPECT_FALSE(DownloadToFile(server.Url(failing), target, quick));
        EXPECT_EQ(ReadFile(target), "working copy");
        EXPECT_FALSE(fs::exists(target + ".ll"));
        EXPECT_FALSE(fs::exists(target + ".old"));
    }
    EXPECT_FALSE(DownloadToFile("http://127.0.0.1:1/none", target, quick)); // nothing listens there
    EXPECT_EQ(ReadFile(target), "working copy");

    // On success the current file becomes ".old", replacing any older backup, and the temporary
    // file is gone.
    WriteFile(target + ".old", "older copy");
    ASSERT_TRUE(DownloadToFile(server.Url("/good"), target));
    EXPECT_EQ(ReadFile(target), "new contents");
    EXPECT_EQ(ReadFile(target + ".old"), "working copy");
    EXPECT_FALSE(fs::exists(target + ".ll"));

    // Asked as the publishing servers expect it.
    const auto seen = server.Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(seen.back().Header("Accept"), "text/html, */*");

    // A complete file the caller's check refuses is treated as a failed download.
    TDownloadOptions checked;
    // verify receives the temporary file's path; returning false rejects it, so the target and its
    // backup stay as they were.
    checked.verify = [](const std::string& temp) { return ReadFile(temp) != "new contents"; };
    EXPECT_FALSE(DownloadToFile(server.Url("/good"), target, checked));
    EXPECT_EQ(ReadFile(target), "new contents");
    EXPECT_EQ(ReadFile(target + ".old"), "working copy");
    EXPECT_FALSE(fs::exists(target + ".ll"));

    // Without a previous copy the download still lands.
    ASSERT_TRUE(DownloadToFile(server.Url("/good"), Path("fresh.txt")));
    EXPECT_EQ(ReadFile(Path("fresh.txt")), "new contents");
    EXPECT_FALSE(fs::exists(Path("fresh.txt.old")));
}

TEST_F(CatalogueTest, PublishedVersionComesFromTheRemoteListAndLeavesNoTemporaryFile) {
    // FetchCatalogueVersion downloads the list and reads the VersionN and sha256N keys for the
    // number asked; an absent entry or a server error gives empty text.
    HttpTestServer server(canned::Always(
        canned::Status(200, "[Router]\r\nCount=2\r\n[ROUTER]\r\nVersion1=1.0.0.1\r\nVersion2=2.0.0.10\r\n"
                            "sha2562=C0FFEE\r\n")));
    TDownloadUrls urls{server.Url("/router/router.txt"), server.Url("/router/")};
    const TPublishedPlugin second = FetchCatalogueVersion(urls, dir.string(), 2);
    EXPECT_EQ(second.version, "2.0.0.10");
    EXPECT_EQ(second.sha256, "C0FFEE");
    EXPECT_EQ(FetchCatalogueVersion(urls, dir.string(), 1).sha256, "");
    EXPECT_EQ(FetchCatalogueVersion(urls, dir.string(), 3).version, "");
    // The downloaded list must be deleted afterwards, whether or not the fetch succeeded.
    EXPECT_TRUE(fs::is_empty(dir));

    server.SetHandler(canned::Always(canned::Status(500)));
    EXPECT_EQ(FetchCatalogueVersion(urls, dir.string(), 2).version, "");
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(CatalogueTest, PluginVersionIsReadFromItsExportThroughTheHost) {
    TPluginHostOptions host;
    // The version is read by a separate host program; passEnvironment lists the variables it
    // passes on, and the test plugin's export follows this one, as the table shows.
    host.hostPath = QM_PLUGIN_HOST;
    host.passEnvironment = {"QM_TEST_PLUGIN_VERSION"};
    struct Case {
        const char* exported;
        const char* text;
    };
    // Only four numeric parts, each from 0 to 65535, are accepted; leading zeros are dropped, as
    // "01" gives "1".
    for (const Case c :
         {Case{"1.0.3.12", "1.0.3.12"}, Case{"01.2.3.4", "1.2.3.4"}, Case{"65535.0.0.0", "65535.0.0.0"},
          Case{"65536.0.0.0", ""}, Case{"1.2.3", ""}, Case{"1.2.3.4.5", ""}, Case{"1.2.3.x", ""},
          Case{"1..2.3", ""}, Case{" 1.2.3.4", ""}}) {
        ::setenv("QM_TEST_PLUGIN_VERSION", c.exported, 1);
        EXPECT_EQ(GetFileVersionText(QM_TEST_PLUGIN, host), c.text) << c.exported;
    }
    ::unsetenv("QM_TEST_PLUGIN_VERSION");
    // Without the variable the test plugin reports its own version, while a library without the
    // export, a file that is not a library and a missing file all give empty text.
    EXPECT_EQ(GetFileVersionText(QM_TEST_PLUGIN, host), "1.0.0.9");
    EXPECT_EQ(GetFileVersionText(QM_TEST_NOEXPORTS, host), "");
    WriteFile(Path("fake.so"), "not a library");
    EXPECT_EQ(GetFileVersionText(Path("fake.so"), host), "");
    EXPECT_EQ(GetFileVersionText(Path("missing.so"), host), "");
}

} // namespace
