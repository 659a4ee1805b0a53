// The DDNS check page and its settings dialog, against a DDNS service and cameras on loopback.

#include "wizard/ChkDdns.h"

#include "protocols/DdnsService.h"
#include "shell/ui/MainWindowFixture.h"
#include "shell/ui/Translate.h"
#include "support/CtpTestServer.h"
#include "support/HttpTestServer.h"
#include "wizard/Countdown.h"
#include "wizard/SetDdns.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

using namespace qmtest;
using qm::TDevInfo;
using qm::test::Reply;
using qm::test::SeenRequest;
using State = qm::TfrmEsy_ChkDDNS::State;

namespace {

// Polls pred every 10 ms while processing events, for up to ms, then evaluates pred once more, so
// a condition reached right at the deadline still counts.
bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QTest::qWait(10);
    return pred();
}

// The log as text, for failure messages.
std::string Log(const qm::TfrmEsy_ChkDDNS& page) {
    return page.LogLines().join(" | ").toStdString();
}
QString T(const char* key) {
    return qm::Tr(key);
}
// A detail line.
QString D(const char* key) {
    return "    " + qm::Tr(key);
}
// The registration stage's header. On success, IDS_CHECKDDNS2_SUCC is appended on the same line
// (RegOk); on failure, indented detail lines follow it.
const char* const kReg = "IDS_CHECKDDNS2";
QString RegOk() {
    return T("IDS_CHECKDDNS2") + T("IDS_CHECKDDNS2_SUCC");
}
// The camera-settings stage's header and success text on one line, the form a passed first stage
// takes in the log.
QString ConfigOk() {
    return T("IDS_CHECKDDNS_GETCONFIG") + T("IDS_CHECKDDNS_GETCONFIG_SUCC");
}

Reply Text(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
}
// The connection closes without any answer.
Reply Gone() {
    Reply r;
    r.kind = Reply::Kind::Raw;
    return r;
}

TDevInfo Camera(int family, std::string mac, std::uint16_t port, std::string ddnsUser = "SN001",
                std::string ddnsServer = "ddns.example.net") {
    // A camera on loopback whose record holds a DDNS account; its DDNS password is always ddnspw,
    // which the account check sends as pwd.
    TDevInfo d;
    d.Family = family;
    d.Mac = std::move(mac);
    d.IP = "127.0.0.1";
    d.HttpPort = port;
    d.DdnsUser = std::move(ddnsUser);
    d.DdnsPassword = "ddnspw";
    d.DdnsServer = std::move(ddnsServer);
    return d;
}

// Holds a service answer until the test lets it go (bounded, so a failing test cannot hang).
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Returns once Open has run or after 10 s, whichever comes first, so a held handler never
    // blocks a test for good.
    void Wait() {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
    }
    void Open() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    // Opening on destruction releases any handler thread still waiting.
    ~Gate() { Open(); }
};

class ChkDdnsPage : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // Until a test sets its own handler, every service request is closed unanswered.
        ASSERT_TRUE(service.Start([](const SeenRequest&) { return Gone(); }));
    }

    qm::TfrmMain& Start() {
        qm::TfrmMain& w = NewWindow();
        // The service is asked on loopback in place of the host the camera names; a host the client
        // refuses stays as it is, so nothing is ever looked up.
        w.RegisterPage("TfrmEsy_ChkDDNS", [this](qm::TfrmMain* m) {
            // Each page this factory creates gets a serviceFor hook, so its DDNS requests reach
            // the test service.
            auto* p = new qm::TfrmEsy_ChkDDNS(m);
            p->serviceFor = [this](const std::string& host) {
                {
                    std::lock_guard lock(hostsMutex);
                    // Each host the page asks for is recorded under hostsMutex; HostsAsked copies
                    // the list under the same lock.
                    hostsAsked.push_back(host);
                }
                return qm::ddns::TDdnsService(qm::ddns::IsServiceHost(host) ? "127.0.0.1" : host,
                                              service.Port(), serviceTimeoutMs);
            };
            return p;
        });
        EXPECT_TRUE(w.Initialize());
        w.show();
        // The camera account that pages put into camera queries, seen as user=admin&pwd=pw.
        w.CamUser = "admin";
        w.CamPwd = "pw";
        return w;
    }
    static qm::TfrmEsy_ChkDDNS& Page(qm::TfrmMain& w) {
        return *static_cast<qm::TfrmEsy_ChkDDNS*>(w.Page("TfrmEsy_ChkDDNS"));
    }
    // A check has ended once it has succeeded or failed.
    static bool Ended(const qm::TfrmEsy_ChkDDNS& p) {
        return p.GetState() == State::Succeeded || p.GetState() == State::Failed;
    }
    // Makes cam the wizard's camera and runs the page's check on it to its end.
    qm::TfrmEsy_ChkDDNS& CheckCamera(qm::TfrmMain& w, const TDevInfo& cam) {
        w.Discovery()->MergeDevice(cam);
        w.SelMac = QString::fromStdString(cam.Mac);
        w.SelIP = QString::fromStdString(cam.IP);
        // On the first call, or while the page is hidden, ShowPage shows the page and starts its
        // check; a visible page needs Redetect to check again.
        if (!w.Page("TfrmEsy_ChkDDNS") || !Page(w).isVisible()) {
            w.ShowPage("TfrmEsy_ChkDDNS");
        } else {
            Page(w).Redetect();
        }
        auto& p = Page(w);
        // A check still running after 10 s is a failure, but the page is returned either way.
        EXPECT_TRUE(WaitFor([&] { return Ended(p); }));
        return p;
    }
    std::vector<std::string> HostsAsked() {
        std::lock_guard lock(hostsMutex);
        return hostsAsked;
    }

    qm::test::HttpTestServer service;
    // Passed to each TDdnsService; a test may lower it before Start.
    int serviceTimeoutMs = 3000;
    std::mutex hostsMutex;
    std::vector<std::string> hostsAsked;
};

// A DDNS service answering the registration and the account check with the given replies.
qm::test::Handler Service(Reply registration, Reply account = Gone()) {
    return [registration, account](const SeenRequest& r) {
        // The registration and the account check are told apart by path; any other path gets 404.
        if (r.Path() == "/func/getremote.asp") return registration;
        if (r.Path() == "/api/checkauth.asp") return account;
        return qm::test::canned::Status(404);
    };
}

} // namespace

// ---- Entries of the settings dialog -------------------------------------------------------------

TEST(DdnsEntries, OnlyValuesThatSurviveTheCameraQueryPass) {
    // An entry exactly kMaxDdnsEntry long passes, and one character more fails.
    const std::string longest(qm::kMaxDdnsEntry, 'a');
    struct Case {
        std::string account, password, server;
        qm::TDdnsEntryFault::Field field;
        const char* key;
    };
    using F = qm::TDdnsEntryFault;
    const Case cases[] = {
        {"SN001", "p@ss-w.rd!", "ddns.example.net", F::None, nullptr},
        {longest, longest, "10.1.2.3", F::None, nullptr},
        {"", "pw", "ddns.example.net", F::Account, "IDS_DDNS_NEEDID"},
        {longest + "a", "pw", "ddns.example.net", F::Account, "IDS_DDNS_BADID"},
        {"SN 1", "pw", "ddns.example.net", F::Account, "IDS_DDNS_BADID"},
        {"SN1&user=x", "pw", "ddns.example.net", F::Account, "IDS_DDNS_BADID"},
        {"SN\xC5\x82", "pw", "ddns.example.net", F::Account, "IDS_DDNS_BADID"}, // not ASCII
        {"SN1", "", "ddns.example.net", F::Password, "IDS_DDNS_NEEDPWD"},
        {"SN1", "p;w", "ddns.example.net", F::Password, "IDS_DDNS_BADPWD"},
        {"SN1", "p'w", "ddns.example.net", F::Password, "IDS_DDNS_BADPWD"},
        {"SN1", "p+w", "ddns.example.net", F::Password, "IDS_DDNS_BADPWD"},
        {"SN1", "p\tw", "ddns.example.net", F::Password, "IDS_DDNS_BADPWD"},
        {"SN1", "pw", "", F::Server, "IDS_DDNS_NEEDSERVER"},
        {"SN1", "pw", "http://ddns.example.net", F::Server, "IDS_DDNS_BADSERVER"},
        {"SN1", "pw", "ddns.example.net:808", F::Server, "IDS_DDNS_BADSERVER"},
        {"SN1", "pw", "ddns..example.net", F::Server, "IDS_DDNS_BADSERVER"},
        {"SN1", "pw", std::string(61, 'd') + ".net", F::Server, "IDS_DDNS_BADSERVER"}, // 65 characters
    };
    // Both the faulty field and the message key must match; EXPECT_STREQ treats two null pointers
    // as equal, which is how the valid cases pass.
    for (const Case& c : cases) {
        const qm::TDdnsEntryFault f = qm::CheckDdnsEntries(c.account, c.password, c.server);
        EXPECT_EQ(f.field, c.field) << c.account << " / " << c.password << " / " << c.server;
        EXPECT_STREQ(f.key, c.key) << c.account << " / " << c.password << " / " << c.server;
    }
}

// ---- The check ------------------------------------------------------------------------------------

TEST_F(ChkDdnsPage, EachServiceAnswerHasItsOwnLogLines) {
    qm::TfrmMain& w = Start(); // the language, for the expected texts
    struct Case {
        const char* what;
        Reply registration;
        std::optional<Reply> account; // asked only for an account known but offline
        QStringList lines;
        bool success;
    };
    // A registration answer is "1" plus an address when online, or "0" plus a code otherwise. A
    // trailing line break or an HTTP error turns a known answer into an unknown error. Only the
    // offline code leads to the account check, whose own code picks the detail line.
    const Case cases[] = {
        {"online", Text("1203.0.113.7:8100"), {}, {RegOk()}, true},
        {"unknown account",
         Text("0IDS_SERVER_NOID"),
         {},
         {T(kReg), D("IDS_NOID"), D("IDS_CHECKDDNS2_ERR_DO")},
         false},
        {"offline, account right",
         Text("0IDS_SERVER_OFFLINE"),
         Text("1"),
         {T(kReg), D("IDS_NOREG"), D("IDS_CHECKDDNS2_ERR_DO2")},
         false},
        {"offline, no such account",
         Text("0IDS_SERVER_OFFLINE"),
         Text("0ERRIDS_SERVER_NOID"),
         {T(kReg), D("IDS_NOID")},
         false},
        {"offline, wrong password",
         Text("0IDS_SERVER_OFFLINE"),
         Text("0ERRIDS_SERVER_NOAUTH"),
         {T(kReg), D("IDS_ERRPWD")},
         false},
        {"offline, account check unanswered",
         Text("0IDS_SERVER_OFFLINE"),
         Gone(),
         {T(kReg), D("IDS_CANNOTCONNECTSERVER")},
         false},
        {"offline, odd account reply",
         Text("0IDS_SERVER_OFFLINE"),
         Text("0ERRIDS_SERVER_NOAUTH\r\n"),
         {T(kReg), D("IDS_UNKNOWERR")},
         false},
        {"no answer", Gone(), {}, {T(kReg), D("IDS_CANNOTCONNECTSERVER")}, false},
        {"code with a line break", Text("0IDS_SERVER_NOID\r\n"), {}, {T(kReg), D("IDS_UNKNOWERR")}, false},
        {"error page", qm::test::canned::Status(500, "1"), {}, {T(kReg), D("IDS_UNKNOWERR")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases without an account reply must not reach the account check, so it would go
        // unanswered.
        service.SetHandler(Service(c.registration, c.account.value_or(Gone())));
        const std::size_t before = service.RequestCount();
        // A binary camera goes to the service at once, with the account discovery found.
        auto& page = CheckCamera(w, Camera(qm::dfBinary, "00:B1", 80, "SN 1&x", "ddns.example.net"));
        EXPECT_EQ(page.LogLines(), c.lines) << Log(page);
        EXPECT_EQ(page.GetState(), c.success ? State::Succeeded : State::Failed);
        EXPECT_EQ(page.lblOK->text(), T(c.success ? "IDS_CONTINUESET" : "IDS_DDNS_CHECKFAILED"));

        const auto seen = service.Requests();
        // The service is asked once per check, and twice when the offline code led to an account
        // check.
        ASSERT_EQ(seen.size() - before, c.account ? 2u : 1u);
        // The account from discovery is sent percent-encoded, with the space as %20 and the
        // ampersand as %26.
        EXPECT_EQ(seen[before].target, "/func/getremote.asp?id=SN%201%26x");
        if (c.account) {
            // The account check sends the same id with the record's DDNS password.
            EXPECT_EQ(seen[before + 1].target, "/api/checkauth.asp?id=SN%201%26x&pwd=ddnspw");
        }
    }
    // Every check asked for the camera's own server name, which serviceFor then sends to loopback.
    for (const std::string& host : HostsAsked())
        EXPECT_EQ(host, "ddns.example.net");
    EXPECT_EQ(Page(w).memResult->toPlainText().count('\r'), 0); // language-file line breaks shown as lines
}

TEST_F(ChkDdnsPage, ServerThatIsNoHostNameIsToldAndNothingIsSent) {
    // The handler would answer online, but none of these checks may reach it.
    service.SetHandler(Service(Text("1203.0.113.7:8100")));
    qm::TfrmMain& w = Start();
    // A server that is empty, has a path and query, or has a port is refused before any request.
    for (const char* server : {"", "ddns.example.net/x?y", "ddns.example.net:808"}) {
        SCOPED_TRACE(server);
        auto& page = CheckCamera(w, Camera(qm::dfBinary, "00:B2", 80, "SN001", server));
        EXPECT_EQ(page.LogLines(), (QStringList{T(kReg), D("IDS_DDNS_BADHOST")})) << Log(page);
        // The server field still shows the refused value as the record holds it.
        EXPECT_EQ(page.edDDNSServer->text(), QString::fromUtf8(server));
    }
    EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ChkDdnsPage, MoICameraSettingsAreReadFromTheCameraFirst) {
    service.SetHandler(Service(Text("1203.0.113.7:8100")));
    std::mutex m;
    Reply answer;
    // A MoI camera whose get_params answer each case sets, guarded by m because the server answers
    // on its connection thread.
    qm::test::HttpTestServer camera([&](const SeenRequest&) {
        std::lock_guard lock(m);
        return answer;
    });
    const std::string good =
        "var ddns_service=7;\r\nvar ddns_proxy_svr='ddns.camera.example';\r\n"
        "var ddns_proxy_port=9000;\r\nvar ddns_user='moi01';\r\nvar ddns_pwd='moipw';\r\n";
    // Copies good with the first occurrence of from replaced by to.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    qm::TfrmMain& w = Start();
    struct Case {
        const char* what;
        Reply reply;
        QStringList lines;
    };
    const QString asking = T("IDS_CHECKDDNS_GETCONFIG");
    // A complete answer passes stage one. Service 11 instead of 7, a missing service, port 0 or an
    // empty proxy server, and an empty user each get their own message. A 401 or a page that is
    // not settings gives ERR5, and a closed connection gives ERR6.
    const Case cases[] = {
        {"complete", Text(good), {ConfigOk(), RegOk()}},
        {"another service",
         Text(with("ddns_service=7", "ddns_service=11")),
         {asking, T("IDS_CHECKDDNS_GETCONFIG_ERR2")}},
        {"no service", Text(with("var ddns_service=7;", "")), {asking, T("IDS_CHECKDDNS_GETCONFIG_ERR")}},
        {"proxy port 0", Text(with("=9000", "=0")), {asking, T("IDS_CHECKDDNS_GETCONFIG_ERR3")}},
        {"no proxy server",
         Text(with("'ddns.camera.example'", "''")),
         {asking, T("IDS_CHECKDDNS_GETCONFIG_ERR3")}},
        {"no account", Text(with("'moi01'", "''")), {asking, T("IDS_CHECKDDNS_GETCONFIG_ERR4")}},
        {"refused",
         qm::test::canned::Status(401, "Unauthorized"),
         {asking, T("IDS_CHECKDDNS_GETCONFIG_ERR5")}},
        {"not a settings answer", Text("<html>login</html>"), {asking, T("IDS_CHECKDDNS_GETCONFIG_ERR5")}},
        {"camera gone", Gone(), {asking, T("IDS_CHECKDDNS_GETCONFIG_ERR6")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(m);
            answer = c.reply;
        }
        const std::size_t asked = service.RequestCount();
        auto& page =
            CheckCamera(w, Camera(qm::dfMoI, "00:A1", camera.Port(), "rec01", "ddns.record.example"));
        EXPECT_EQ(page.LogLines(), c.lines) << Log(page);
        // The service is asked only when stage one succeeded, which happens only in the complete
        // case.
        EXPECT_EQ(service.RequestCount() - asked, c.lines.size() == 2 && c.lines[1] == RegOk() ? 1u : 0u);
    }
    // The account only in the query; the service asked for the camera's own account at its own host.
    for (const SeenRequest& r : camera.Requests()) {
        EXPECT_EQ(r.target, "/get_params.cgi?user=admin&pwd=pw");
        EXPECT_FALSE(r.HasHeader("Authorization"));
    }
    // The one registration used the camera's own account moi01 at its own proxy server, not the
    // record's rec01 and ddns.record.example.
    ASSERT_EQ(service.RequestCount(), 1u);
    EXPECT_EQ(service.Requests()[0].target, "/func/getremote.asp?id=moi01");
    EXPECT_EQ(HostsAsked(), std::vector<std::string>{"ddns.camera.example"});

    // A camera account that would change the query is not sent.
    const std::size_t before = camera.RequestCount();
    w.CamPwd = "p&w";
    // Stage one ends with ERR5, and the camera's request count does not move.
    auto& page = CheckCamera(w, Camera(qm::dfMoI, "00:A1", camera.Port()));
    EXPECT_EQ(page.LogLines(), (QStringList{asking, T("IDS_CHECKDDNS_GETCONFIG_ERR5")})) << Log(page);
    EXPECT_EQ(camera.RequestCount(), before);
}

TEST_F(ChkDdnsPage, CgiCameraFactorySettingsDecideStageOne) {
    service.SetHandler(Service(Text("1203.0.113.7:8100")));
    std::mutex m;
    Reply answer;
    qm::test::HttpTestServer camera([&](const SeenRequest&) {
        std::lock_guard lock(m);
        return answer;
    });
    // A factory-settings answer; index 10 is the only one accepted, and an empty index counts as
    // not set up.
    auto factory = [](const char* index, const char* port, const char* user) {
        return Text(std::string("var factory_index=") + index +
                    ";\nvar factory_server=\"ddns.factory.example\";\n" + "var factory_port=" + port +
                    ";\nvar factory_user=\"" + user + "\";\nvar factory_passwd=\"f\";\n");
    };
    struct Case {
        const char* what;
        Reply reply;
        const char* fault; // nullptr: stage 1 succeeds
    };
    const Case cases[] = {
        {"ready", factory("10", "9000", "cgi01"), nullptr},
        {"not set up", factory("", "9000", "cgi01"), "IDS_CHECKDDNS_GETCONFIG_ERR"},
        {"other index", factory("11", "9000", "cgi01"), "IDS_CHECKDDNS_GETCONFIG_ERR2"},
        {"port 0", factory("10", "0", "cgi01"), "IDS_CHECKDDNS_GETCONFIG_ERR3"},
        {"no id", factory("10", "9000", ""), "IDS_CHECKDDNS_GETCONFIG_ERR4"},
        {"refused", Text("Auth Failed"), "IDS_CHECKDDNS_GETCONFIG_ERR5"},
        {"camera gone", Gone(), "IDS_CHECKDDNS_GETCONFIG_ERR6"},
    };
    qm::TfrmMain& w = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(m);
            answer = c.reply;
        }
        // The record names rec01 at ddns.record.example; for a CGI camera, stage two uses these
        // rather than the factory values.
        auto& page =
            CheckCamera(w, Camera(qm::dfCgi, "00:C1", camera.Port(), "rec01", "ddns.record.example"));
        const QStringList expected = c.fault ? QStringList{T("IDS_CHECKDDNS_GETCONFIG"), T(c.fault)}
                                             : QStringList{ConfigOk(), RegOk()};
        EXPECT_EQ(page.LogLines(), expected) << Log(page);
        // The modify button stays hidden for CGI cameras.
        EXPECT_FALSE(page.spbChangeDDNS->isVisible());
    }
    // Read fresh each time, never from the cache; stage 2 with the account discovery found.
    EXPECT_EQ(camera.RequestCount(), std::size(cases));
    for (const SeenRequest& r : camera.Requests())
        EXPECT_EQ(r.target, "/get_factory_param.cgi?user=admin&pwd=pw");
    // The one registration, from the successful case, used the record's account rec01.
    ASSERT_EQ(service.RequestCount(), 1u);
    EXPECT_EQ(service.Requests()[0].target, "/func/getremote.asp?id=rec01");
    EXPECT_EQ(HostsAsked(), std::vector<std::string>{"ddns.record.example"});
}

TEST_F(ChkDdnsPage, CtpCameraReportsItsOwnDdnsState) {
    std::mutex m;
    std::string status = "0";
    qm::test::ctpcanned::CtpCamera cam("admin", "pw");
    qm::test::CtpTestServer camera([&](const qm::test::CtpRequest& r) {
        // Only getoraystate is answered here, with the status the case sets; every other command,
        // the login included, goes to the canned camera with account admin/pw.
        if (r.command == "getoraystate") {
            std::lock_guard lock(m);
            return qm::test::ctpcanned::Ok("-status " + status + "\r\n\r\n");
        }
        return cam.Answer(r);
    });
    qm::TfrmMain& w = Start();
    struct Case {
        const char* status;
        const char* password;
        QStringList lines;
    };
    const QString asking = T("IDS_CHECKING2");
    // Status 0 means registered, 1 and 4 mean no server connection, 3 means not registered, and
    // anything else is unknown; a wrong camera password ends in ERR5 before any status.
    const Case cases[] = {
        {"0", "pw", {RegOk()}},
        {"1", "pw", {asking, D("IDS_CANNOTCONNECTSERVER")}},
        {"3", "pw", {asking, D("IDS_NOREG")}},
        {"4", "pw", {asking, D("IDS_CANNOTCONNECTSERVER")}},
        {"2", "pw", {asking, D("IDS_UNKNOWERR")}},
        {"x", "pw", {asking, D("IDS_UNKNOWERR")}},
        {"0", "wrong", {asking, T("IDS_CHECKDDNS_GETCONFIG_ERR5")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.password);
        {
            std::lock_guard lock(m);
            status = c.status;
        }
        w.CamPwd = c.password;
        auto& page = CheckCamera(w, Camera(qm::dfCtp, "00:D1", camera.Port()));
        EXPECT_EQ(page.LogLines(), c.lines) << Log(page);
        EXPECT_FALSE(page.spbChangeDDNS->isVisible());
    }
    EXPECT_EQ(service.RequestCount(), 0u); // the camera's own state, the service is not asked

    // With the camera server stopped, the check ends in ERR6.
    camera.Stop();
    w.CamPwd = "pw";
    auto& page = CheckCamera(w, Camera(qm::dfCtp, "00:D1", camera.Port()));
    EXPECT_EQ(page.LogLines(), (QStringList{asking, T("IDS_CHECKDDNS_GETCONFIG_ERR6")})) << Log(page);
}

// A check that is still waiting for the service when a newer one starts (the page shown again for
// another camera, or "Redetect") must neither post into the log nor ask the service anything more.
TEST_F(ChkDdnsPage, OnlyTheNewestCheckWritesTheLog) {
    // Runs once with the page shown again for another camera and once with Redetect for the same
    // camera.
    for (const bool viaRedetect : {false, true}) {
        SCOPED_TRACE(viaRedetect ? "redetect" : "shown again");
        // Shared with the server's connection thread, which may still be waiting when the test ends.
        auto gate = std::make_shared<Gate>();
        // The old camera's registration waits at the gate and then answers offline; every other id
        // answers online.
        service.SetHandler([gate](const SeenRequest& r) {
            if (r.target.find("id=oldcam") != std::string::npos) {
                gate->Wait();
                return Text("0IDS_SERVER_OFFLINE"); // would lead to an account check
            }
            return Text("1203.0.113.7:8100");
        });
        // The server outlives the iterations, so counts are taken relative to before.
        const std::size_t before = service.RequestCount();
        qm::TfrmMain& w = Start();
        w.Discovery()->MergeDevice(Camera(qm::dfBinary, "00:01", 80, "oldcam"));
        w.Discovery()->MergeDevice(Camera(qm::dfBinary, "00:02", 80, "newcam"));
        w.SelMac = "00:01";
        w.ShowPage("TfrmEsy_ChkDDNS");
        auto& page = Page(w);
        // The old check's request has arrived and is held, so the newer check starts while the old
        // one waits.
        ASSERT_TRUE(service.WaitForRequests(before + 1, std::chrono::seconds(5)));

        if (viaRedetect) {
            // The same camera's account changed meanwhile; the older check still holds the old one.
            w.Discovery()->MergeDevice(Camera(qm::dfBinary, "00:01", 80, "newcam"));
            page.Redetect();
        } else {
            // Hiding and showing the page starts a check for the newly selected camera.
            w.SelMac = "00:02";
            page.hide();
            page.show();
        }
        // The newer check succeeds while the older one is still held.
        ASSERT_TRUE(WaitFor([&] { return page.GetState() == State::Succeeded; }));
        gate->Open();
        // Once released, the old check gets its offline answer and must end without an account
        // check or a log line.
        ASSERT_TRUE(WaitFor([&] { return page.RunningChecks() == 0; }));
        QCoreApplication::processEvents(); // whatever the old check might have posted is delivered now

        EXPECT_EQ(page.LogLines(), QStringList{RegOk()}) << Log(page);
        EXPECT_EQ(page.GetState(), State::Succeeded);
        EXPECT_EQ(page.lblOK->text(), T("IDS_CONTINUESET"));
        EXPECT_EQ(service.RequestCount() - before, 2u); // no account check for the old one
        // Destroys this iteration's window so the next iteration starts from a fresh one.
        windows.clear();
    }
}

// The window closes while a check waits for a silent service: the page waits for its check, which
// posts nothing into it (checked under the address sanitizer).
TEST_F(ChkDdnsPage, ClosingWhileACheckRunsWaitsForIt) {
    // The silent service makes the check wait this long before giving up.
    serviceTimeoutMs = 1000;
    service.SetHandler([](const SeenRequest&) {
        Reply r;
        r.kind = Reply::Kind::Silence;
        return r;
    });
    qm::TfrmMain& w = Start();
    w.Discovery()->MergeDevice(Camera(qm::dfBinary, "00:01", 80));
    w.SelMac = "00:01";
    w.ShowPage("TfrmEsy_ChkDDNS");
    // Showing the page started exactly one check.
    ASSERT_EQ(Page(w).RunningChecks(), 1);
    ASSERT_TRUE(service.WaitForRequests(1, std::chrono::seconds(5)));
    QElapsedTimer closing;
    closing.start();
    // Destroying the window destroys the page, which waits for its running check.
    windows.clear();
    // The page waited for its check: the request had most of its second still to wait when the
    // window went.
    EXPECT_GE(closing.elapsed(), 500);
    // Any event the finished check posted is delivered now; the service saw only the one
    // registration request.
    QCoreApplication::processEvents();
    EXPECT_EQ(service.RequestCount(), 1u);
}

TEST_F(ChkDdnsPage, ModifyIsOfferedForMoICamerasOnly) {
    service.SetHandler(Service(Text("1203.0.113.7:8100")));
    // A camera that cannot be reached: every family's check ends at once.
    std::uint16_t closedPort = 0;
    {
        // Gives a port from a server that is destroyed at the end of the block.
        qm::test::HttpTestServer gone([](const SeenRequest&) { return Gone(); });
        closedPort = gone.Port();
    }
    qm::TfrmMain& w = Start();
    // MoI comes twice, after CTP and after CGI, so the button must follow each camera's family
    // rather than keep its last state.
    for (const int family : {qm::dfCtp, qm::dfMoI, qm::dfBinary, qm::dfCgi, qm::dfMoI}) {
        auto& page = CheckCamera(w, Camera(family, "00:F" + std::to_string(family), closedPort));
        page.hide();
        page.show(); // the page shown again for the next camera
        // Checked right after showing, while the new check may still run.
        EXPECT_EQ(page.spbChangeDDNS->isVisible(), family == qm::dfMoI) << family;
        // Waits for the new check to end before moving to the next family.
        ASSERT_TRUE(WaitFor([&] { return Ended(page); }));
    }
}

TEST_F(ChkDdnsPage, ModifyWaitsForTheRestartAndChecksAgain) {
    service.SetHandler(Service(Text("1203.0.113.7:8100")));
    // The camera always reports DDNS settings with user moi01, so stage one passes.
    qm::test::HttpTestServer camera([](const SeenRequest&) {
        return Text("var ddns_service=7;\nvar ddns_proxy_svr='ddns.example.net';\nvar ddns_proxy_port=9000;\n"
                    "var ddns_user='moi01';\nvar ddns_pwd='moipw';\n");
    });
    qm::TfrmMain& w = Start();
    TDevInfo cam = Camera(qm::dfMoI, "00:A1", camera.Port(), "moi01", "ddns.example.net");
    auto& page = CheckCamera(w, cam);
    ASSERT_EQ(page.GetState(), State::Succeeded);

    struct Case {
        int dialog;  // the dialog's result
        int wait;    // the countdown's result
        bool answer; // whether to go back to the list when the camera did not come back
        const char* shownAfter;
    };
    // Rejected settings: no countdown, and the page stays. Accepted and found: the page stays and
    // checks again. Timed out: the user is asked and goes back to the list only on yes. Cancelled:
    // back to the list without asking.
    const Case cases[] = {
        {QDialog::Rejected, -1, false, "frmEsy_ChkDDNS"},
        {QDialog::Accepted, qm::TfrmCountdown::crFound, false, "frmEsy_ChkDDNS"},
        {QDialog::Accepted, qm::TfrmCountdown::crTimedOut, false, "frmEsy_ChkDDNS"},
        {QDialog::Accepted, qm::TfrmCountdown::crTimedOut, true, "frmEsy_DevList"},
        {QDialog::Accepted, qm::TfrmCountdown::crCancelled, false, "frmEsy_DevList"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dialog) + " " + std::to_string(c.wait) + " " +
                     std::to_string(c.answer));
        page.hide();
        w.ShowPage("TfrmEsy_ChkDDNS"); // shown anew: the fields are the record's again
        ASSERT_TRUE(WaitFor([&] { return Ended(page); }));
        int dialogs = 0, waits = 0, asked = 0;
        // This hook gets the prepared dialog, counts the call, checks its prefilled fields and
        // returns the case's dialog result.
        page.runSettings = [&](qm::TfrmEsy_SetDDNS& dlg) {
            ++dialogs;
            // Filled from the page and the camera's record.
            EXPECT_EQ(dlg.edID->text(), "moi01");
            EXPECT_EQ(dlg.edPwd->text(), "ddnspw");
            EXPECT_EQ(dlg.edServer->text(), "ddns.example.net");
            return c.dialog;
        };
        // This hook expects 40 s for the camera's MAC and IP, merges the record with DDNS user
        // moi02, and returns the case's countdown result.
        page.runCountdown = [&](int seconds, const QString& mac, const QString& ip) {
            ++waits;
            EXPECT_EQ(seconds, 40);
            EXPECT_EQ(mac, "00:A1");
            EXPECT_EQ(ip, "127.0.0.1");
            // The camera is back with the new account.
            TDevInfo back = cam;
            back.DdnsUser = "moi02";
            w.Discovery()->MergeDevice(back);
            return c.wait;
        };
        // The comma expression counts the question and then returns the case's answer.
        page.askReturnToList = [&] { return ++asked, c.answer; };
        const std::size_t checked = camera.RequestCount();
        // Clicking runs the whole sequence before returning, so the counts can be checked right
        // away.
        page.spbChangeDDNS->click();
        EXPECT_EQ(dialogs, 1);
        EXPECT_EQ(waits, c.dialog == QDialog::Accepted ? 1 : 0);
        EXPECT_EQ(asked, c.wait == qm::TfrmCountdown::crTimedOut ? 1 : 0);
        EXPECT_EQ(w.VisiblePage()->objectName(), c.shownAfter);
        if (c.wait == qm::TfrmCountdown::crFound) {
            ASSERT_TRUE(WaitFor([&] { return Ended(page); }));
            // A found camera triggers one more settings read, and the ID field then shows moi02
            // from the merged record.
            EXPECT_EQ(camera.RequestCount(), checked + 1); // checked again
            EXPECT_EQ(page.edDDNSID->text(), "moi02");
            EXPECT_EQ(page.LogLines(), (QStringList{ConfigOk(), RegOk()})) << Log(page);
        }
        // Restores the record's moi01 for the next case.
        w.Discovery()->MergeDevice(cam);
    }
}

// ---- The settings dialog --------------------------------------------------------------------------

class SetDdnsDialog : public MainWindowFixture {
  protected:
    // The window is initialized but not shown; the dialog is created on it directly.
    qm::TfrmMain& Start() {
        qm::TfrmMain& w = NewWindow();
        EXPECT_TRUE(w.Initialize());
        w.CamUser = "admin";
        w.CamPwd = "pw";
        return w;
    }
    // Fills the form, presses OK and gives the messages shown.
    static QStringList Confirm(qm::TfrmEsy_SetDDNS& dlg, const QString& id, const QString& pwd,
                               const QString& server) {
        QStringList shown;
        dlg.showError = [&](const QString& text) { shown << text; };
        // Reset so that result() reflects only this OK press.
        dlg.setResult(0);
        dlg.edID->setText(id);
        dlg.edPwd->setText(pwd);
        dlg.edServer->setText(server);
        dlg.btnOK->click();
        // OK may start a write to the camera, so this waits until the dialog stops writing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.Writing(); }, 15000));
        // The hook refers to the local shown list, so it is cleared before returning.
        dlg.showError = nullptr;
        return shown;
    }
};

TEST_F(SetDdnsDialog, PasswordIsMaskedUntilShown) {
    qm::TfrmMain& w = Start();
    qm::TfrmEsy_SetDDNS dlg(&w);
    // The password starts masked, and the Show box toggles the echo mode both ways.
    EXPECT_EQ(dlg.edPwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.chkShowPwd->text(), "Show");
    dlg.chkShowPwd->click();
    EXPECT_EQ(dlg.edPwd->echoMode(), QLineEdit::Normal);
    dlg.chkShowPwd->click();
    EXPECT_EQ(dlg.edPwd->echoMode(), QLineEdit::Password);
}

TEST_F(SetDdnsDialog, HalfValidFormSendsNothing) {
    qm::test::HttpTestServer camera([](const SeenRequest&) { return Text("ok"); });
    qm::TfrmMain& w = Start();
    qm::TfrmEsy_SetDDNS dlg(&w);
    // A MoI camera on the loopback server; every case here must fail before the server is asked.
    dlg.SetCamera("http://127.0.0.1:" + QString::number(camera.Port()), qm::dfMoI);
    struct Case {
        const char* id;
        const char* pwd;
        const char* server;
        const char* key;
    };
    // Blank entries count as empty; a # in the ID and an & in the password are refused.
    const Case cases[] = {
        {"  ", "secret", "ddns.example.net", "IDS_DDNS_NEEDID"},
        {"SN 1", "secret", "ddns.example.net", "IDS_DDNS_BADID"},
        {"SN1#", "secret", "ddns.example.net", "IDS_DDNS_BADID"},
        {"SN1", "", "ddns.example.net", "IDS_DDNS_NEEDPWD"},
        {"SN1", "se&cret", "ddns.example.net", "IDS_DDNS_BADPWD"},
        {"SN1", "secret", " ", "IDS_DDNS_NEEDSERVER"},
        {"SN1", "secret", "http://ddns.example.net", "IDS_DDNS_BADSERVER"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Confirm(dlg, c.id, c.pwd, c.server), QStringList{T(c.key)})
            << c.id << " " << c.pwd << " " << c.server;
        EXPECT_NE(dlg.result(), QDialog::Accepted);
    }
    // The camera's own account cannot go into the query either.
    w.CamPwd = "p w";
    // A space in the camera password would change the query, so the dialog reports an account
    // error and sends nothing.
    EXPECT_EQ(Confirm(dlg, "SN1", "secret", "ddns.example.net"), QStringList{T("IDS_ERRAUTH")});
    // Only a MO_I camera takes these settings.
    w.CamPwd = "pw";
    // A CGI camera is reported as unreachable, and no request is made.
    dlg.SetCamera("http://127.0.0.1:" + QString::number(camera.Port()), qm::dfCgi);
    EXPECT_EQ(Confirm(dlg, "SN1", "secret", "ddns.example.net"), QStringList{T("IDS_CANTCONNECT")});
    EXPECT_EQ(camera.RequestCount(), 0u);
}

TEST_F(SetDdnsDialog, SendsTheSettingsAndClosesOnlyWhenTheCameraTookThem) {
    std::mutex m;
    Reply answer;
    qm::test::HttpTestServer camera([&](const SeenRequest&) {
        std::lock_guard lock(m);
        return answer;
    });
    qm::TfrmMain& w = Start();
    qm::TfrmEsy_SetDDNS dlg(&w);
    dlg.SetCamera("http://127.0.0.1:" + QString::number(camera.Port()), qm::dfMoI);
    struct Case {
        Reply reply;
        const char* key; // nullptr: accepted
    };
    // A page that sends the browser to a reboot page counts as taken. An Unauthorized body or a
    // 401 is an account error, and a 404 or a closed connection means unreachable.
    const Case cases[] = {
        {Text("Unauthorized"), "IDS_ERRAUTH"},
        {qm::test::canned::Status(401), "IDS_ERRAUTH"},
        {qm::test::canned::Status(404), "IDS_CANTCONNECT"},
        {Gone(), "IDS_CANTCONNECT"},
        {Text("<html><script>location='rebootme.htm'</script></html>"), nullptr},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(m);
            answer = c.reply;
        }
        // Values are trimmed before use, so the query carries SN1, s3cret! and ddns.example.net.
        const QStringList shown = Confirm(dlg, " SN1 ", " s3cret! ", " ddns.example.net ");
        EXPECT_EQ(shown, c.key ? QStringList{T(c.key)} : QStringList{});
        // The dialog is accepted only when the camera took the settings.
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.key == nullptr);
    }
    ASSERT_EQ(camera.RequestCount(), std::size(cases));
    for (const SeenRequest& r : camera.Requests()) {
        // Each request carries the camera account and the settings in the query, with service 7,
        // an empty host, proxy port 808 and a DDNS restart.
        EXPECT_EQ(r.target,
                  "/set_ddns.cgi?cam_user=admin&cam_pwd=pw&service=7&user=SN1&pwd=s3cret!&host=&proxy_svr="
                  "ddns.example.net&proxy_port=808&restart_dyndns=1");
        EXPECT_FALSE(r.HasHeader("Authorization"));
    }
}
