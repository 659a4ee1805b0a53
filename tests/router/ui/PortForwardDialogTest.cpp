/*
 * Drives the port-forwarding dialog end to end. A local HTTP server supplies the router catalogue
 * and plug-in downloads. A test plug-in copied beside the program keeps its router table in one
 * file, logs each call to another, and is run through the host at QM_PLUGIN_HOST, which receives
 * the paths through passed-on environment variables. Message boxes and trust questions go to
 * callbacks that record them and answer from queued replies. Every button press is followed by
 * Settle, so the checks see a finished exchange.
 */
#include "router/ui/PortForwardDialog.h"

#include "RouterTestUtil.h"
#include "discovery/DevInfo.h"
#include "router/PluginFile.h"
#include "router/PluginHost.h"
#include "shell/ui/MainWindowFixture.h"
#include "shell/ui/Translate.h"
#include "support/HttpTestServer.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

using namespace qmtest;
using namespace std::chrono_literals;
using qm::TfrmPortForward;
using qm::test::HttpTestServer;
using qm::test::Reply;
using routertest::kStatusGb;
using routertest::ReadFile;
namespace canned = qm::test::canned;

// Lists two routers; InstallPlugin installs only the first one's file, so choosing the second
// reaches the not-found path.
constexpr const char* kCatalogue = "[Router]\r\nCount=2\r\n[ROUTER]\r\nRenName1=Test "
                                   "router\r\nrpath1=test.so\r\nRenName2=Other\r\nrpath2=other.so\r\n";

// Public and private port are the same number; the status is kStatusGb.
std::string Entry(const std::string& ip, int port, const std::string& protocol = "TCP") {
    return "<PortForward><Name>dev</Name><IP>" + ip + "</IP><PubPort>" + std::to_string(port) +
           "</PubPort><PriPort>" + std::to_string(port) + "</PriPort><Protocol>" + protocol +
           "</Protocol><Status>" + kStatusGb +
           "</Status><OrderId>1</OrderId><isUpdate>0</isUpdate></PortForward>";
}

// Count is the number of entries, e.g. "3" for three; MaxCount is fixed at 32.
std::string Table(const std::vector<std::string>& entries) {
    std::string x = "<?xml version=\"1.0\" encoding=\"GB2312\"?><PortForwards Count=\"" +
                    std::to_string(entries.size()) + "\" MaxCount=\"32\">";
    for (const auto& e : entries)
        x += e;
    return x + "</PortForwards>";
}

class PortForwardDialogTest : public MainWindowFixture {
  protected:
    // The server thread reads files while the tests change it, hence the lock; unknown paths get
    // 404. config.ini points the catalogue and download URLs at this server. The two variables
    // tell the test plug-in where to log and where its table lives.
    void SetUp() override {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(server.Start([this](const qm::test::SeenRequest& req) {
            std::lock_guard<std::mutex> lock(filesMutex);
            auto it = files.find(req.Path());
            return it == files.end() ? canned::Status(404) : it->second;
        }));
        WriteFile("prog", "config.ini",
                  "[Setup]\r\nRouterUrl=" + server.Url("/router/router.txt") +
                      "\r\nDownDllURL=" + server.Url("/router/") + "\r\n");
        routerDir = root / "prog" / "Router";
        log = (root / "calls.log").string();
        table = (root / "table.xml").string();
        ::setenv("QM_TEST_PLUGIN_LOG", log.c_str(), 1);
        ::setenv("QM_TEST_PLUGIN_TABLE", table.c_str(), 1);
    }
    // Every variable a test may set is cleared so none leaks into the next test. The dialog is
    // released before the server stops and the window fixture tears down.
    void TearDown() override {
        for (const char* v : {"QM_TEST_PLUGIN_LOG", "QM_TEST_PLUGIN_TABLE", "QM_TEST_PLUGIN_EXTRA",
                              "QM_TEST_PLUGIN_VERSION", "QM_TEST_PLUGIN_DELAY_MS"})
            ::unsetenv(v);
        dialog.reset();
        server.Stop();
        MainWindowFixture::TearDown();
    }

    void Serve(const std::string& path, Reply reply) {
        std::lock_guard<std::mutex> lock(filesMutex);
        files[path] = std::move(reply);
    }

    // The catalogue and the test plug-in installed beside the program.
    void InstallPlugin() {
        fs::create_directories(routerDir);
        routertest::WriteFile((routerDir / "Router.ini").string(), kCatalogue);
        fs::copy_file(QM_TEST_PLUGIN, routerDir / "test.so", fs::copy_options::overwrite_existing);
    }

    // Each message box is recorded and answered from the front of answers, or with idOk once the
    // queue is empty. The dialog gets the host, a 5 s limit, the variables to pass on and root as
    // its writable path. askTrust records every question and returns trustAnswer.
    TfrmPortForward& Open() {
        if (!main) {
            main = &NewWindow();
            EXPECT_TRUE(main->Initialize());
        }
        dialog =
            std::make_unique<TfrmPortForward>(main, [this](const char* text, const char* caption, int style) {
                shown.push_back(text);
                captions.push_back(caption);
                styles.push_back(style);
                if (answers.empty()) return static_cast<int>(qm::idOk);
                int a = answers.front();
                answers.pop_front();
                return a;
            });
        dialog->hostOptions.hostPath = QM_PLUGIN_HOST;
        dialog->hostOptions.timeoutMs = 5000;
        dialog->hostOptions.passEnvironment = {"QM_TEST_PLUGIN_LOG", "QM_TEST_PLUGIN_TABLE",
                                               "QM_TEST_PLUGIN_EXTRA", "QM_TEST_PLUGIN_VERSION",
                                               "QM_TEST_PLUGIN_DELAY_MS"};
        dialog->hostOptions.writablePaths = {root.string()};
        dialog->askTrust = [this](const qm::router::TTrustQuestion& q) {
            trustAsked.push_back(q);
            return trustAnswer;
        };
        Settle(*dialog); // a missing catalogue is fetched first
        return *dialog;
    }

    // Waits until the exchanges a button started have ended.
    static void Settle(TfrmPortForward& dlg) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 10000));
    }
    static void ClickOk(TfrmPortForward& dlg) {
        dlg.OnOkClicked();
        Settle(dlg);
    }
    static void ClickNewVersion(TfrmPortForward& dlg) {
        dlg.OnNewVersionClicked();
        Settle(dlg);
    }

    // A dialog for the table-keeping plug-in, wanting the camera's ports.
    TfrmPortForward& OpenForTable(const std::vector<std::string>& routerEntries,
                                  std::vector<const char*> ports = {"81"}) {
        InstallPlugin();
        routertest::WriteFile(table, Table(routerEntries));
        TfrmPortForward& dlg = Open();
        dlg.RouterIP = "table";
        for (const char* port : ports)
            EXPECT_TRUE(dlg.AddWantedMapping("192.168.1.10", port));
        return dlg;
    }

    // Each call the plug-in makes is logged as a line starting with its name, so counting "Set|"
    // gives the number of writes. The search resumes one character past each hit.
    int SetCalls() const {
        std::string text = ReadFile(log);
        int n = 0;
        for (std::size_t p = 0; (p = text.find("Set|", p)) != std::string::npos; ++p)
            ++n;
        return n;
    }

    HttpTestServer server;
    std::mutex filesMutex;
    std::map<std::string, Reply> files;
    fs::path routerDir;
    std::string log, table;
    qm::TfrmMain* main = nullptr; // one per test: a second one would be a second instance
    std::unique_ptr<TfrmPortForward> dialog;
    std::vector<std::string> shown, captions;
    std::vector<int> styles;
    // Replies for the next message boxes, consumed front first.
    std::deque<int> answers;
    std::vector<qm::router::TTrustQuestion> trustAsked;
    // What askTrust answers; tests set it to false to decline.
    bool trustAnswer = true;
};

// The first Open fetches the catalogue and saves it as Router.ini without any message. The second
// Open finds the file and sends no request.
TEST_F(PortForwardDialogTest, MissingCatalogueIsFetchedAndListed) {
    Serve("/router/router.txt", canned::Status(200, kCatalogue));
    TfrmPortForward& dlg = Open();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(fs::exists(routerDir / "Router.ini"));
    ASSERT_EQ(dlg.cmbRouter->count(), 2);
    EXPECT_EQ(dlg.cmbRouter->currentText(), "Test router");
    EXPECT_EQ(dlg.windowTitle(), "Router Port Mapping");
    EXPECT_EQ(dlg.BitBtn3->text(), "&New Version");
    EXPECT_EQ(dlg.edtUser->text(), "admin");
    EXPECT_EQ(dlg.edtPassword->echoMode(), QLineEdit::Password);

    // An existing catalogue is never fetched again.
    dialog.reset();
    const std::size_t requests = server.RequestCount();
    Open();
    EXPECT_EQ(server.RequestCount(), requests);
}

TEST_F(PortForwardDialogTest, WithoutCatalogueTheDialogStaysUsableAndRefusesToWork) {
    TfrmPortForward& dlg = Open(); // the server has no router list
    ASSERT_EQ(shown, std::vector<std::string>{"IDS_READROUTER_ERROR"});
    EXPECT_EQ(styles[0], qm::mbIconError);
    EXPECT_EQ(dlg.cmbRouter->count(), 0);
    EXPECT_FALSE(fs::exists(routerDir / "Router.ini"));
    EXPECT_FALSE(fs::exists(routerDir / "Router.ini.ll"));

    const std::size_t requests = server.RequestCount();
    ClickOk(dlg);
    ClickNewVersion(dlg);
    EXPECT_EQ(shown, (std::vector<std::string>{"IDS_READROUTER_ERROR", "IDS_SELECTROUTER_ERROR",
                                               "IDS_SELECTROUTER_ERROR"}));
    EXPECT_EQ(server.RequestCount(), requests);
    EXPECT_TRUE(dlg.BitBtn3->isEnabled());
}

// Inputs are checked in order: user name, at least one wanted port, then the selected router's
// plug-in file. No log file appears, so the plug-in never ran. AddWantedMapping refuses a port
// text that is not a number.
TEST_F(PortForwardDialogTest, OkChecksItsInputsBeforeCallingThePlugin) {
    InstallPlugin();
    TfrmPortForward& dlg = Open();
    dlg.RouterIP = "table";
    dlg.edtUser->clear();
    ClickOk(dlg);
    dlg.edtUser->setText("admin");
    ClickOk(dlg);                      // nothing wanted
    dlg.cmbRouter->setCurrentIndex(1); // its plug-in is not installed
    ClickOk(dlg);
    EXPECT_EQ(shown, (std::vector<std::string>{"IDS_NOUSER", "IDS_SELECTPORT_ERROR", "IDS_DLL_NOTFOUND"}));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(dlg.AddWantedMapping("192.168.1.10", "80x"));
}

// The write keeps the existing 8080 entry and adds port 81 named "ip:port". Success shows one
// information message and accepts the dialog.
TEST_F(PortForwardDialogTest, NewMappingIsWrittenAndVerified) {
    TfrmPortForward& dlg = OpenForTable({Entry("192.168.1.20", 8080)});
    ClickOk(dlg);
    EXPECT_EQ(shown, std::vector<std::string>{"IDS_PORTFORWARD_OK"});
    EXPECT_EQ(captions[0], "IDS_INFORMATION");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::string after = ReadFile(table);
    EXPECT_NE(after.find("<IP>192.168.1.20</IP><PubPort>8080</PubPort>"), std::string::npos) << after;
    EXPECT_NE(after.find("<Name>192.168.1.10:81</Name><IP>192.168.1.10</IP><PubPort>81</PubPort>"),
              std::string::npos)
        << after;
    // The empty password goes to the plug-in as a null pointer.
    EXPECT_EQ(ReadFile(log).substr(0, 26), "Get|table|admin|(null)|0\nS");
}

// QM_TEST_PLUGIN_EXTRA adds a row the dialog never asked for to the router's answer; the check
// after the write must still succeed.
TEST_F(PortForwardDialogTest, ExtraEntryOfTheRouterDoesNotFailTheCheck) {
    ::setenv("QM_TEST_PLUGIN_EXTRA", Entry("192.168.1.77", 5000).c_str(), 1);
    TfrmPortForward& dlg = OpenForTable({});
    ClickOk(dlg);
    EXPECT_EQ(shown, std::vector<std::string>{"IDS_PORTFORWARD_OK"});
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(PortForwardDialogTest, PortOfAnotherDeviceIsTakenOnlyOnYes) {
    TfrmPortForward& dlg = OpenForTable({Entry("192.168.1.99", 81, "TCP+UDP")});
    answers = {qm::idNo};
    ClickOk(dlg);
    EXPECT_EQ(shown, std::vector<std::string>{"IDS_PORT_USING"});
    EXPECT_EQ(styles[0], qm::mbYesNo | qm::mbIconQuestion);
    EXPECT_EQ(SetCalls(), 0);
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    answers = {qm::idYes};
    ClickOk(dlg);
    EXPECT_EQ(shown, (std::vector<std::string>{"IDS_PORT_USING", "IDS_PORT_USING", "IDS_PORTFORWARD_OK"}));
    const std::string after = ReadFile(table);
    EXPECT_EQ(after.find("192.168.1.99"), std::string::npos) << after;
    EXPECT_NE(after.find("<IP>192.168.1.10</IP><PubPort>81</PubPort>"), std::string::npos) << after;
}

// Each press rereads the table rather than trusting what an earlier press saw. After Yes, both 80
// and 9000 end up as the camera's.
TEST_F(PortForwardDialogTest, MappingLostSinceAnEarlierPressIsWrittenAgain) {
    // First press: port 80 is already the camera's, port 9000 belongs to another device; the user says No.
    TfrmPortForward& dlg =
        OpenForTable({Entry("192.168.1.10", 80), Entry("192.168.1.99", 9000)}, {"80", "9000"});
    answers = {qm::idNo};
    ClickOk(dlg);
    ASSERT_EQ(shown, std::vector<std::string>{"IDS_PORT_USING"});

    // Meanwhile the router lost the camera's port 80; the next press must write it, not report success
    // over a table without it.
    routertest::WriteFile(table, Table({Entry("192.168.1.99", 9000)}));
    answers = {qm::idYes};
    ClickOk(dlg);
    EXPECT_EQ(shown.back(), "IDS_PORTFORWARD_OK");
    const std::string after = ReadFile(table);
    EXPECT_NE(after.find("<IP>192.168.1.10</IP><PubPort>80</PubPort>"), std::string::npos) << after;
    EXPECT_NE(after.find("<IP>192.168.1.10</IP><PubPort>9000</PubPort>"), std::string::npos) << after;
}

// Each mode makes the test plug-in fail in one way. code:1 to code:8 are return codes, and the
// others are broken answers or a broken process, each mapped to one error text shown with the
// error icon. The 1.5 s limit ends the hang case quickly.
TEST_F(PortForwardDialogTest, PluginFailuresAreReportedAndTheDialogStaysOpen) {
    InstallPlugin();
    TfrmPortForward& dlg = Open();
    dlg.hostOptions.timeoutMs = 1500; // bounds the hanging plug-in
    ASSERT_TRUE(dlg.AddWantedMapping("192.168.1.10", "81"));
    struct Case {
        const char* mode;
        const char* key;
    };
    for (const Case c : {Case{"code:1", "IDS_INVALID_USER"}, Case{"code:2", "IDS_SELECT_ROUTER"},
                         Case{"code:3", "IDS_GETDATA_ERROR"}, Case{"code:4", "IDS_DATA_ERROR"},
                         Case{"code:5", "IDS_GETROUTER_ERROR"}, Case{"code:6", "IDS_PROGRAM_ERROR"},
                         Case{"code:7", "IDS_PARAMETER_ERROR"}, Case{"code:8", "IDS_GETROUTER_ERROR"},
                         Case{"malformed", "IDS_GETROUTER_ERROR"}, Case{"overflow", "IDS_PROGRAM_ERROR"},
                         Case{"nonul", "IDS_PROGRAM_ERROR"}, Case{"crash", "IDS_PLUGIN_CRASHED"},
                         Case{"hang", "IDS_PLUGIN_TIMEOUT"}, Case{"exit", "IDS_PLUGIN_NOANSWER"},
                         Case{"closefd", "IDS_PLUGIN_NOANSWER"}, Case{"garbage", "IDS_PLUGIN_NOANSWER"}}) {
        shown.clear();
        dlg.RouterIP = c.mode;
        ClickOk(dlg);
        EXPECT_EQ(shown, std::vector<std::string>{c.key}) << c.mode;
        EXPECT_EQ(styles.back(), qm::mbIconError);
    }
    // The dialog stays usable: an answer the plug-in keeps in its own storage is read as well.
    EXPECT_EQ(trustAsked.size(), 1u); // one file, asked once
    shown.clear();
    // The answer comes back in the plug-in's own storage rather than the buffer it was given, and
    // the dialog must still read it.
    dlg.RouterIP = "ownptr";
    ClickOk(dlg);
    EXPECT_EQ(shown, std::vector<std::string>{"IDS_PORTFORWARD_OK"});
    EXPECT_EQ(SetCalls(), 1);
}

// The table returned after the write lacks the camera's port, so the dialog reports failure after
// exactly one write and stays open.
TEST_F(PortForwardDialogTest, WriteNotConfirmedByTheRouterIsAFailure) {
    TfrmPortForward& dlg = OpenForTable({Entry("192.168.1.20", 8080)});
    dlg.RouterIP = "forget"; // answers the write with the table as it was
    ClickOk(dlg);
    EXPECT_EQ(shown, std::vector<std::string>{"IDS_PORTFORWART_ERR"});
    EXPECT_EQ(SetCalls(), 1);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
}

// Entries are added until the serialized table reaches kExchangeBufferSize - 1 bytes, and the last
// one is dropped. The table read therefore fits, but the request with the camera's entry added
// would not, so the dialog must refuse it before any Set call.
TEST_F(PortForwardDialogTest, TableTooLargeForTheBufferIsRefusedBeforeTheWrite) {
    // As many entries as the read answer can hold: the request, one entry longer, cannot fit.
    std::vector<std::string> entries;
    for (int i = 0;; ++i) {
        entries.push_back(Entry("192.168.1." + std::to_string(i % 250 + 1), 1000 + i));
        if (Table(entries).size() >= qm::router::kExchangeBufferSize - 1) {
            entries.pop_back();
            break;
        }
    }
    TfrmPortForward& dlg = OpenForTable(entries);
    ClickOk(dlg);
    EXPECT_EQ(shown, std::vector<std::string>{"IDS_PORTTABLE_TOOLARGE"});
    EXPECT_EQ(SetCalls(), 0);
}

TEST_F(PortForwardDialogTest, NewerPluginIsOfferedAndDownloadedWithItsVersion) {
    InstallPlugin(); // its version: 1.0.0.9
    const std::string installed = ReadFile((routerDir / "test.so").string());
    const std::string published = installed + "published copy";
    Serve("/router/router.txt", canned::Status(200, "[ROUTER]\r\nVersion1=1.0.0.10\r\n"));
    Serve("/router/test.so", canned::Status(200, published));
    TfrmPortForward& dlg = Open();

    answers = {qm::idNo};
    ClickNewVersion(dlg);
    ASSERT_EQ(shown, std::vector<std::string>{"IDS_DOWNLOAD_INFO"}); // 1.0.0.10 is newer than 1.0.0.9
    EXPECT_EQ(styles[0], qm::mbYesNo | qm::mbIconQuestion);
    EXPECT_EQ(ReadFile((routerDir / "test.so").string()), installed);

    answers = {qm::idYes};
    ClickNewVersion(dlg);
    EXPECT_EQ(shown, (std::vector<std::string>{"IDS_DOWNLOAD_INFO", "IDS_DOWNLOAD_INFO"}));
    EXPECT_EQ(ReadFile((routerDir / "test.so").string()), published);
    EXPECT_EQ(ReadFile((routerDir / "test.so.old").string()), installed);
    EXPECT_NE(ReadFile((routerDir / "Router.ini").string()).find("Version1=1.0.0.10"), std::string::npos);
    EXPECT_FALSE(fs::exists(routerDir / "Router.tmp"));
    EXPECT_TRUE(dlg.BitBtn3->isEnabled());

    ::setenv("QM_TEST_PLUGIN_VERSION", "1.0.0.10", 1);
    ClickNewVersion(dlg);
    EXPECT_EQ(shown.back(), "IDS_NO_NewVERSION");
    EXPECT_EQ(styles.back(), qm::mbIconWarning);
}

// The catalogue request never gets an answer, so the download could wait 30 s. Closing must end it
// within 3 s, show nothing afterwards, and leave the installed file unchanged with no temporary
// files.
TEST_F(PortForwardDialogTest, ClosingDuringADownloadStopsItAtOnce) {
    InstallPlugin();
    const std::string installed = ReadFile((routerDir / "test.so").string());
    Reply silent;
    silent.kind = Reply::Kind::Silence;
    Serve("/router/router.txt", silent);
    TfrmPortForward& dlg = Open();
    dlg.downloadOptions.timeoutMs = 30000;
    dlg.show();
    dlg.OnNewVersionClicked(); // returns at once; the window shows that it works
    EXPECT_TRUE(dlg.Busy());
    EXPECT_TRUE(dlg.pbBusy->isVisible());
    EXPECT_FALSE(dlg.BitBtn1->isEnabled());
    EXPECT_FALSE(dlg.BitBtn3->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.RequestCount() == 1; }, 5000));

    const auto start = std::chrono::steady_clock::now();
    dlg.reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s); // not the 30 s of the download's limit
    EXPECT_TRUE(shown.empty());                              // nothing asked or reported after the close
    EXPECT_EQ(ReadFile((routerDir / "test.so").string()), installed);
    EXPECT_FALSE(fs::exists(routerDir / "Router.tmp"));
    EXPECT_FALSE(fs::exists(routerDir / "Router.tmp.ll"));
}

// The test plug-in delays its read by 30 s. Once the log shows the Get call, closing must stop it
// within 3 s, with no Set call and the table file unchanged.
TEST_F(PortForwardDialogTest, ClosingDuringAReadStopsThePluginAtOnceAndWritesNothing) {
    TfrmPortForward& dlg = OpenForTable({Entry("192.168.1.20", 8080)});
    const std::string before = ReadFile(table);
    ::setenv("QM_TEST_PLUGIN_DELAY_MS", "30000", 1);
    dlg.hostOptions.timeoutMs = 60000;
    dlg.show();
    dlg.OnOkClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(log).find("Get|") != std::string::npos; }, 5000));
    const auto start = std::chrono::steady_clock::now();
    dlg.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s); // not the plug-in's 30 s
    EXPECT_EQ(SetCalls(), 0);
    EXPECT_EQ(ReadFile(table), before);
    EXPECT_TRUE(shown.empty());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
}

TEST_F(PortForwardDialogTest, FailedOrRefusedDownloadLeavesTheInstalledPluginAndSaysWhy) {
    InstallPlugin();
    const std::string installed = ReadFile((routerDir / "test.so").string());
    std::string tampered = installed;
    tampered[tampered.size() / 2] ^= 0x5A;
    struct Case {
        const char* what;
        std::string list;
        Reply file;
        const char* key;
    };
    const std::string withDigest =
        "[ROUTER]\r\nVersion1=2.0.0.0\r\nsha2561=" + qm::router::Sha256Hex(installed + "v2") + "\r\n";
    const std::string noDigest = "[ROUTER]\r\nVersion1=2.0.0.0\r\n";
    const Case cases[] = {
        {"not on the server", noDigest, canned::Status(404), "IDS_DOWNLOAD_DLL_ERROR"},
        {"tampered", withDigest, canned::Status(200, tampered + "v2"), "IDS_DOWNLOAD_DIGEST"},
        {"html", noDigest, canned::Status(200, "<html><body>Login to the hotel Wi-Fi</body></html>"),
         "IDS_DOWNLOAD_NOTVALID"},
        {"cut short", noDigest, canned::Status(200, installed.substr(0, installed.size() / 3)),
         "IDS_DOWNLOAD_NOTVALID"},
        {"no entry points", noDigest, canned::Status(200, ReadFile(QM_TEST_NOEXPORTS)),
         "IDS_DOWNLOAD_NOTVALID"},
    };
    TfrmPortForward& dlg = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Serve("/router/router.txt", canned::Status(200, c.list));
        Serve("/router/test.so", c.file);
        shown.clear();
        answers = {qm::idYes};
        ClickNewVersion(dlg);
        EXPECT_EQ(shown, (std::vector<std::string>{"IDS_DOWNLOAD_INFO", c.key}));
        EXPECT_EQ(ReadFile((routerDir / "test.so").string()), installed);
        EXPECT_FALSE(fs::exists(routerDir / "test.so.ll"));
        EXPECT_EQ(ReadFile((routerDir / "Router.ini").string()), kCatalogue);
    }
    EXPECT_TRUE(dlg.BitBtn3->isEnabled());
}

// A digest listed in the catalogue vouches for the downloaded file, so the next OK runs it without
// a trust question. One byte appended afterwards breaks the match, so the following OK refuses the
// file and the log does not grow.
TEST_F(PortForwardDialogTest, DownloadWithItsDigestRunsWithoutAsking) {
    InstallPlugin();
    const std::string published = ReadFile((routerDir / "test.so").string()) + "v2";
    const std::string sha = qm::router::Sha256Hex(published);
    Serve("/router/router.txt",
          canned::Status(200, "[ROUTER]\r\nVersion1=2.0.0.0\r\nsha2561=" + sha + "\r\n"));
    Serve("/router/test.so", canned::Status(200, published));
    TfrmPortForward& dlg = OpenForTable({});
    answers = {qm::idYes};
    ClickNewVersion(dlg); // the installed one is not vouched for: its version check asks
    ASSERT_EQ(shown, std::vector<std::string>{"IDS_DOWNLOAD_INFO"});
    EXPECT_EQ(ReadFile((routerDir / "test.so").string()), published);
    EXPECT_NE(ReadFile((routerDir / "Router.ini").string()).find("sha2561=" + sha), std::string::npos);
    trustAsked.clear();
    ClickOk(dlg);
    EXPECT_EQ(shown.back(), "IDS_PORTFORWARD_OK");
    EXPECT_TRUE(trustAsked.empty());

    // Changed on disk afterwards: refused before it runs.
    routertest::WriteFile((routerDir / "test.so").string(), published + "x");
    const std::size_t calls = ReadFile(log).size();
    ClickOk(dlg);
    EXPECT_EQ(shown.back(), "IDS_PLUGIN_DIGEST");
    EXPECT_EQ(ReadFile(log).size(), calls);
}

// Downloading without a digest asks nothing. The first run asks once, giving the file's URL and
// its SHA-256. The No answer is kept, so the second press shows the declined message without
// asking again and the plug-in never writes its log.
TEST_F(PortForwardDialogTest, PluginWithoutDigestRunsOnlyOnceTheUserAllowedIt) {
    InstallPlugin();
    const std::string published = ReadFile((routerDir / "test.so").string()) + "v2";
    fs::remove(routerDir / "test.so");
    Serve("/router/router.txt", canned::Status(200, "[ROUTER]\r\nVersion1=2.0.0.0\r\n"));
    Serve("/router/test.so", canned::Status(200, published));
    TfrmPortForward& dlg = Open();
    dlg.RouterIP = "echo";
    ASSERT_TRUE(dlg.AddWantedMapping("192.168.1.10", "81"));
    answers = {qm::idYes};
    ClickNewVersion(dlg);
    ASSERT_TRUE(fs::exists(routerDir / "test.so"));
    ASSERT_TRUE(trustAsked.empty()); // downloaded, not run yet

    trustAnswer = false;
    shown.clear();
    ClickOk(dlg);
    ASSERT_EQ(trustAsked.size(), 1u);
    EXPECT_EQ(trustAsked[0].origin, server.Url("/router/test.so")); // where it came from
    EXPECT_EQ(trustAsked[0].sha256, qm::router::Sha256Hex(published));
    EXPECT_EQ(shown, std::vector<std::string>{"IDS_PLUGIN_DECLINED"});
    ClickOk(dlg); // the answer is kept: not asked again, not run
    EXPECT_EQ(trustAsked.size(), 1u);
    EXPECT_EQ(shown, (std::vector<std::string>{"IDS_PLUGIN_DECLINED", "IDS_PLUGIN_DECLINED"}));
    EXPECT_FALSE(fs::exists(log));
}

// Every family maps the HTTP port over TCP; only the binary family adds its data port, so the
// camera with 81 and 9000 yields one or two wanted mappings.
TEST(WantedMappingsFor, BinaryFamilyAlsoForwardsItsSecondPort) {
    qm::TDevInfo camera;
    camera.IP = "192.168.1.10";
    camera.HttpPort = 81;
    camera.DataPort = 9000;
    for (int family : {qm::dfCgi, qm::dfCtp, qm::dfMoI, qm::dfBinary}) {
        camera.Family = family;
        auto wanted = qm::WantedMappingsFor(camera);
        ASSERT_EQ(wanted.size(), family == qm::dfBinary ? 2u : 1u) << family;
        EXPECT_EQ(wanted[0].port, "81");
        EXPECT_EQ(wanted.back().port, family == qm::dfBinary ? "9000" : "81");
        for (const auto& w : wanted)
            EXPECT_EQ(w.protocol, "TCP");
    }
}

// RunPortMappingDialog shows the dialog modally, so the click is queued with a zero-delay timer to
// fire inside its event loop. Pressing BitBtn2 makes the call return false, and the plug-in never
// runs.
TEST_F(PortForwardDialogTest, CancelledDialogReportsNoMapping) {
    InstallPlugin();
    qm::TfrmMain& w = NewWindow();
    ASSERT_TRUE(w.Initialize());
    QTimer::singleShot(0, [] {
        if (auto* dlg = qobject_cast<TfrmPortForward*>(QApplication::activeModalWidget()))
            dlg->BitBtn2->click();
    });
    EXPECT_FALSE(qm::RunPortMappingDialog(&w, "table", {{"192.168.1.10", "81", "TCP"}}));
    EXPECT_FALSE(fs::exists(log));
}

} // namespace
