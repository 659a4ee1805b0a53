/*
 * Tests the in-process plug-in call, in which CallRouterPlugin loads a library, calls the named
 * export with the router address, user, password and exchange document, and returns the plug-in's
 * result code. The test plug-in takes its behaviour from a mode string that Call passes as the
 * router address, or from QM_TEST_PLUGIN_MODE. It appends one line per call to the file named by
 * QM_TEST_PLUGIN_LOG, and the tests read that file back. On a refused or failed call the document
 * is left as it was and `why` receives a message.
 */
#include "router/PluginCall.h"

#include "RouterTestUtil.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace qm::router;
using namespace routertest;

class PluginCallTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The log sits in the per-test temporary directory and is handed to the plug-in through
        // the environment, overwriting any earlier value.
        log = Path("calls.log");
        ::setenv("QM_TEST_PLUGIN_LOG", log.c_str(), 1);
    }
    // Both variables are removed so that a mode set by one test cannot change the plug-in's
    // behaviour in the next.
    void TearDown() override {
        ::unsetenv("QM_TEST_PLUGIN_LOG");
        ::unsetenv("QM_TEST_PLUGIN_MODE");
        TempDirTest::TearDown();
    }
    // Credentials are fixed at admin/secret, so the log lines of different tests differ only in
    // mode, export and length.
    int Call(const std::string& mode, std::string& doc, const char* exportName = QM_PLUGIN_EXPORT_GET,
             const std::string& lib = QM_TEST_PLUGIN) {
        return CallRouterPlugin(lib, exportName, {mode, "admin", "secret"}, doc, &why);
    }
    std::string log, why;
};

// Codes 8 and 255 share the key of code 5, so any code outside 1 to 7 ends up with the same
// message as code 5.
TEST_F(PluginCallTest, EveryResultCodeComesBackWithItsMessage) {
    struct Case {
        int code;
        const char* key;
    };
    for (const Case c :
         {Case{1, "IDS_INVALID_USER"}, Case{2, "IDS_SELECT_ROUTER"}, Case{3, "IDS_GETDATA_ERROR"},
          Case{4, "IDS_DATA_ERROR"}, Case{5, "IDS_GETROUTER_ERROR"}, Case{6, "IDS_PROGRAM_ERROR"},
          Case{7, "IDS_PARAMETER_ERROR"}, Case{8, "IDS_GETROUTER_ERROR"}, Case{255, "IDS_GETROUTER_ERROR"}}) {
        std::string doc;
        // The mode "code:N" makes the test plug-in return N.
        EXPECT_EQ(Call("code:" + std::to_string(c.code), doc), c.code);
        EXPECT_STREQ(PluginResultMessageKey(c.code), c.key) << c.code;
    }
    std::string doc = "<x/>";
    EXPECT_EQ(Call("code:0", doc), 0);
    EXPECT_EQ(doc, "<x/>"); // the plug-in left the buffer as it was
}

// An empty address and an empty password both show up in the log as "(null)". The last log field
// is the request length: "request" has 7 characters, so it reads 7.
TEST_F(PluginCallTest, EmptyRouterAddressAndPasswordArePassedAsNullPointers) {
    ::setenv("QM_TEST_PLUGIN_MODE", "echo", 1);
    std::string doc = "request";
    EXPECT_EQ(CallRouterPlugin(QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_SET, {"", "admin", ""}, doc), 0);
    EXPECT_EQ(CallRouterPlugin(QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET, {"echo", "root", "pw"}, doc), 0);
    EXPECT_EQ(ReadFile(log), "Set|(null)|admin|(null)|7\nGet|echo|root|pw|7\n");
    EXPECT_EQ(doc, "request");
}

// "ownptr" answers with text held in the plug-in's own storage, so `doc` holds it only if the call
// copied it before the library went away.
TEST_F(PluginCallTest, AnswerFromThePluginsOwnStorageIsCopiedBeforeUnloading) {
    std::string doc;
    ASSERT_EQ(Call("ownptr", doc), 0) << why;
    EXPECT_NE(doc.find("<PortForwards Count=\"0\" MaxCount=\"16\"/>"), std::string::npos) << doc;
}

TEST_F(PluginCallTest, UntrustworthyAnswersAndMissingLibrariesGiveCode6AndKeepTheDocument) {
    WriteFile(Path("fake.so"), "not a library");
    struct Case {
        const char* what;
        std::string mode, lib;
        const char* exportName;
    };
    const Case cases[] = {
        {"writes past the buffer", "overflow", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET},
        {"no zero in the buffer", "nonul", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET},
        {"null answer", "nullptr", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET},
        {"answer past the buffer", "outside", QM_TEST_PLUGIN, QM_PLUGIN_EXPORT_GET},
        {"missing library", "echo", Path("missing.so"), QM_PLUGIN_EXPORT_GET},
        {"not a library", "echo", Path("fake.so"), QM_PLUGIN_EXPORT_GET},
        {"no such export", "echo", QM_TEST_NOEXPORTS, QM_PLUGIN_EXPORT_SET},
    };
    for (const Case& c : cases) {
        std::string doc = "kept";
        // `why` is cleared for each case so that a message left by an earlier case cannot satisfy
        // the check below.
        why.clear();
        EXPECT_EQ(Call(c.mode, doc, c.exportName, c.lib), qmPluginProgramError) << c.what;
        EXPECT_EQ(doc, "kept") << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

// With kExchangeBufferSize - 1 characters the request and its terminating zero fill the buffer
// exactly. One character more is refused before the export runs, so the log records only the
// 102399-character call.
TEST_F(PluginCallTest, RequestMustFitTheBufferWithItsZero) {
    std::string doc(kExchangeBufferSize - 1, 'a');
    EXPECT_EQ(Call("echo", doc, QM_PLUGIN_EXPORT_SET), 0);
    EXPECT_EQ(doc.size(), kExchangeBufferSize - 1);

    doc.assign(kExchangeBufferSize, 'a');
    EXPECT_EQ(Call("echo", doc, QM_PLUGIN_EXPORT_SET), qmPluginProgramError);
    EXPECT_EQ(doc.size(), kExchangeBufferSize);
    EXPECT_EQ(ReadFile(log).find("Set|echo|admin|secret|102400"), std::string::npos); // never called
    EXPECT_NE(ReadFile(log).find("Set|echo|admin|secret|102399"), std::string::npos);
}

} // namespace
