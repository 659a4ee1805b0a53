// The port-forward check page and the completion page, against a DDNS service on loopback.

#include "wizard/PortForward.h"

#include "discovery/DiscoveryManager.h"
#include "protocols/DdnsService.h"
#include "shell/ui/MainWindowFixture.h"
#include "shell/ui/Translate.h"
#include "support/HttpTestServer.h"
#include "wizard/Completion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

using namespace qmtest;
using qm::TDevInfo;
using qm::test::Reply;
using qm::test::SeenRequest;
using State = qm::TfrmEsy_PortForward::State;
using Clock = std::chrono::steady_clock;

namespace {

// Polls every 10 ms through qWait, which runs the event loop, so results that checks post back are
// delivered meanwhile. It returns one last evaluation, so a condition met right at the deadline
// still counts.
bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QTest::qWait(10);
    return pred();
}

// Translates in the window's current language, which is why the tests call Start before building
// expected texts.
QString T(const char* key) {
    return qm::Tr(key);
}
// Four leading spaces, matching the indented advice lines that the check posts.
QString D(const char* key) {
    return "    " + qm::Tr(key);
}
// For example, Checking(2) is the IDS_CHECKING text with "2" appended.
QString Checking(int attempt) {
    return T("IDS_CHECKING") + QString::number(attempt);
}
// Every %s is replaced by the host; the unanswered-reachability case passes an empty host.
QString NoService(const char* host) {
    return T("IDS_CHECKFAIL_NOTCONNECT").replace("%s", host);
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

TDevInfo Camera(int family, std::string mac, std::string ddnsServer = "cam.ddns.example.net") {
    TDevInfo d;
    d.Family = family;
    d.Mac = std::move(mac);
    d.IP = "192.168.1.20";
    d.HttpPort = 81;
    d.DataPort = 9001;
    d.DdnsUser = "SN001";
    d.DdnsServer = std::move(ddnsServer);
    d.PortMapMode = 1;
    return d;
}

// A DDNS service: the registration answer, then the reachability answers in turn (the last one
// repeats). Each reachability request's arrival is noted.
class FakeService {
  public:
    FakeService() {
        // The handler runs on the server's connection thread, so it reads and changes the replies
        // only under the mutex.
        server.Start([this](const SeenRequest& r) {
            std::lock_guard lock(m);
            if (r.Path() == "/func/getremote.asp") return registration;
            if (r.Path() == "/api/checkurl.asp") {
                reachTimes.push_back(Clock::now());
                // The front reply is taken before popping, and the last one is never popped, so it
                // answers every later request. The deque must not be empty when a reachability
                // request arrives; the check test substitutes Gone for an empty list.
                Reply next = reach.front();
                if (reach.size() > 1) reach.pop_front();
                return next;
            }
            return qm::test::canned::Status(404);
        });
    }
    // Clears the arrival times, so ReachTimes counts only requests made after this call; the
    // server's own request log keeps everything.
    void Set(Reply reg, std::deque<Reply> reachability = {Gone()}) {
        std::lock_guard lock(m);
        registration = std::move(reg);
        reach = std::move(reachability);
        reachTimes.clear();
    }
    std::vector<Clock::time_point> ReachTimes() {
        std::lock_guard lock(m);
        return reachTimes;
    }
    std::vector<std::string> Targets(const char* path) {
        std::vector<std::string> out;
        for (const SeenRequest& r : server.Requests())
            if (r.Path() == path) out.push_back(r.target);
        return out;
    }

    qm::test::HttpTestServer server;

  private:
    std::mutex m;
    Reply registration = Gone();
    std::deque<Reply> reach{Gone()};
    std::vector<Clock::time_point> reachTimes;
};

// Holds a service answer until the test lets it go (bounded, so a failing test cannot hang).
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Wait() {
        std::unique_lock lock(m);
        // The predicate wait gives up after ten seconds even if Open is never called, so a blocked
        // connection thread always ends.
        cv.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
    }
    void Open() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    // Opening on destruction releases any thread still waiting when the last shared owner lets go.
    ~Gate() { Open(); }
};

// One recorded runPortMapping call: the router address and the mappings it was asked to write.
struct MappingCall {
    QString router;
    std::vector<qm::router::TWantedMapping> wanted;
};

class PortForwardPage : public MainWindowFixture {
  protected:
    // The service is asked on loopback in place of the host the camera names; a host the client
    // refuses stays as it is, so nothing is ever looked up.
    qm::TDdnsServiceFactory Loopback() {
        // Each host asked for is recorded under hostsMutex, so HostsAsked can read the list while
        // a check is running.
        return [this](const std::string& host) {
            {
                std::lock_guard lock(hostsMutex);
                hostsAsked.push_back(host);
            }
            return qm::ddns::TDdnsService(qm::ddns::IsServiceHost(host) ? "127.0.0.1" : host,
                                          service.server.Port(), 3000);
        };
    }

    qm::TfrmMain& Start() {
        qm::TfrmMain& w = NewWindow();
        // Registered before Initialize. Each page created gets the loopback service, a 20 ms pause
        // between attempts, and hooks that record mapping calls, errors and opened URLs in the
        // fixture's lists.
        w.RegisterPage("TfrmEsy_PortForward", [this](qm::TfrmMain* m) {
            auto* p = new qm::TfrmEsy_PortForward(m);
            p->serviceFor = Loopback();
            p->attemptPause = std::chrono::milliseconds(20);
            p->runPortMapping = [this](const QString& router,
                                       const std::vector<qm::router::TWantedMapping>& wanted) {
                mappings.push_back({router, wanted});
                // Returns mappingWritten, so each test chooses whether the router write counts as
                // done.
                return mappingWritten;
            };
            p->showError = [this](const QString& text) { errors << text; };
            p->openUrl = [this](const QString& url) { opened << url; };
            return p;
        });
        w.RegisterPage("TfrmEsy_SelAccess", [this](qm::TfrmMain* m) {
            auto* p = new qm::TfrmEsy_SelAccess(m);
            p->openUrl = [this](const QString& url) { opened << url; };
            return p;
        });
        EXPECT_TRUE(w.Initialize());
        w.show();
        return w;
    }
    static qm::TfrmEsy_PortForward& Page(qm::TfrmMain& w) {
        return *static_cast<qm::TfrmEsy_PortForward*>(w.Page("TfrmEsy_PortForward"));
    }
    static bool Ended(const qm::TfrmEsy_PortForward& p) {
        return p.GetState() == State::Succeeded || p.GetState() == State::Failed;
    }
    // Selection is by MAC and IP on the window. The tests show that pages take their data from the
    // discovered camera whose MAC matches SelMac.
    static void Pick(qm::TfrmMain& w, const TDevInfo& cam) {
        w.Discovery()->MergeDevice(cam);
        w.SelMac = QString::fromStdString(cam.Mac);
        w.SelIP = QString::fromStdString(cam.IP);
    }
    // Shows the page (anew) for cam and waits for its check to end.
    qm::TfrmEsy_PortForward& CheckCamera(qm::TfrmMain& w, const TDevInfo& cam) {
        Pick(w, cam);
        // Hiding first makes the following ShowPage a fresh show, which refills the fields and
        // starts a new check; on the first call the page does not exist yet.
        if (w.Page("TfrmEsy_PortForward")) Page(w).hide();
        w.ShowPage("TfrmEsy_PortForward");
        auto& p = Page(w);
        // A timeout is only recorded; the page is still returned.
        EXPECT_TRUE(WaitFor([&] { return Ended(p); }));
        return p;
    }
    std::vector<std::string> HostsAsked() {
        std::lock_guard lock(hostsMutex);
        return hostsAsked;
    }

    FakeService service;
    std::mutex hostsMutex;
    std::vector<std::string> hostsAsked;
    std::vector<MappingCall> mappings;
    bool mappingWritten = true;
    QStringList errors, opened;
};

// Joins the log lines with " | " so a failure message shows the whole log on one line.
std::string Log(const qm::TfrmEsy_PortForward& page) {
    return page.LogLines().join(" | ").toStdString();
}

} // namespace

// ---- The check ------------------------------------------------------------------------------------

// Every posting of the check in order, for each kind of service answer; at most three reachability
// requests, at least the pause apart.
TEST_F(PortForwardPage, CheckPostsEachOutcomeAndTriesThreeTimes) {
    // The window is created only so that Tr resolves in its language; the check object below is
    // used on its own.
    Start(); // the language, for the expected texts
    using P = std::pair<int, QString>;
    struct Case {
        const char* what;
        const char* host;
        Reply registration;
        std::deque<Reply> reach;
        std::vector<P> postings;
        std::size_t reachRequests;
        bool success;
    };
    const Reply open = Text("1"), closed = Text("0");
    // The expected outcomes follow the registration body's first character. A 1 is followed by
    // address:port. A 0 is followed by an error code that must match exactly, so a trailing CRLF
    // makes it unknown. Any other first character is unknown. Note that "never open" makes three
    // requests but posts Checking(4) before giving up.
    const Case cases[] = {
        {"open at once",
         "cam.ddns.example.net",
         Text("1203.0.113.7:8100"),
         {open},
         {{0, Checking(1)}, {2, T("IDS_CHECKSUCC")}},
         1,
         true},
        {"open at the third attempt",
         "cam.ddns.example.net",
         Text("1203.0.113.7:8100"),
         {closed, Gone(), open},
         {{0, Checking(1)}, {1, Checking(2)}, {1, Checking(3)}, {2, T("IDS_CHECKSUCC")}},
         3,
         true},
        {"never open",
         "cam.ddns.example.net",
         Text("1203.0.113.7:8100"),
         {closed},
         {{0, Checking(1)},
          {1, Checking(2)},
          {1, Checking(3)},
          {1, Checking(4)},
          {1, T("IDS_CHECKFAIL_NOTCONNECTDEV")},
          {0, D("IDS_CHECKDO_PORTFORWARD2")}},
         3,
         false},
        {"reachability unanswered",
         "cam.ddns.example.net",
         Text("1203.0.113.7:8100"),
         {Gone()},
         {{0, Checking(1)},
          {1, Checking(2)},
          {1, Checking(3)},
          {1, Checking(4)},
          {1, NoService("")},
          {0, D("IDS_CHECKDO_PORTFORWARD")}},
         3,
         false},
        {"error page is not open",
         "cam.ddns.example.net",
         Text("1203.0.113.7:8100"),
         {qm::test::canned::Status(500, "1")},
         {{0, Checking(1)},
          {1, Checking(2)},
          {1, Checking(3)},
          {1, Checking(4)},
          {1, T("IDS_CHECKFAIL_NOTCONNECTDEV")},
          {0, D("IDS_CHECKDO_PORTFORWARD2")}},
         3,
         false},
        {"service unanswered",
         "cam.ddns.example.net",
         Gone(),
         {},
         {{1, NoService("cam.ddns.example.net")}},
         0,
         false},
        {"no account",
         "cam.ddns.example.net",
         Text("0IDS_SERVER_NOID"),
         {},
         {{0, D("IDS_NOID")}, {0, D("IDS_CHECKDDNS2_ERR_DO")}},
         0,
         false},
        {"offline",
         "cam.ddns.example.net",
         Text("0IDS_SERVER_OFFLINE"),
         {},
         {{0, D("IDS_DEVOFFLINE")}},
         0,
         false},
        {"code with a line break",
         "cam.ddns.example.net",
         Text("0IDS_SERVER_OFFLINE\r\n"),
         {},
         {{0, D("IDS_UNKNOWERR")}},
         0,
         false},
        {"other first character",
         "cam.ddns.example.net",
         Text("2203.0.113.7"),
         {},
         {{0, D("IDS_UNKNOWERR")}},
         0,
         false},
        {"host without a dot",
         "abc",
         Text("1203.0.113.7:8100"),
         {open},
         {{0, Checking(1)}, {2, T("IDS_CHECKSUCC")}},
         1,
         true},
        {"host that is no host name",
         "ddns.example.net/x?y",
         Text("1203.0.113.7:8100"),
         {open},
         {{0, D("IDS_DDNS_BADHOST")}},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty reply list is replaced by one Gone reply, so FakeService always has a
        // reachability answer.
        service.Set(c.registration, c.reach.empty() ? std::deque<Reply>{Gone()} : c.reach);
        // The server log keeps the requests of earlier cases, so this case's requests start at
        // index before.
        const std::size_t before = service.server.RequestCount();
        std::mutex m;
        std::vector<P> posted;
        std::optional<bool> result;
        {
            // The user has a space and an ampersand so that the request at the end must show them
            // encoded as %20 and %26.
            qm::TCheckFortwordThread check(
                c.host, "SN 1&x", Loopback(),
                [&](int state, const QString& text) {
                    std::lock_guard lock(m);
                    posted.emplace_back(state, text);
                },
                [&](bool success) {
                    std::lock_guard lock(m);
                    result = success;
                });
            check.Start();
            ASSERT_TRUE(WaitFor([&] { return check.Finished(); }));
        }
        EXPECT_EQ(posted, c.postings);
        EXPECT_EQ(result, c.success);
        const auto times = service.ReachTimes();
        ASSERT_EQ(times.size(), c.reachRequests);
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], qm::kReachabilityPause - std::chrono::milliseconds(20));
        const auto seen = service.server.Requests();
        // When anything was sent, the first request is the registration with the encoded user.
        if (seen.size() > before) {
            EXPECT_EQ(seen[before].target, "/func/getremote.asp?id=SN%201%26x");
        }
        // The address the service returned, asked for as one value.
        for (std::size_t i = before + 1; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].target, "/api/checkurl.asp?url=http://203.0.113.7:8100/oem.txt");
    }
}

TEST_F(PortForwardPage, ShowingFillsTheFieldsAndASuccessOffersTheInternetUrl) {
    service.Set(Text("1203.0.113.7:8100"), {Text("1")});
    qm::TfrmMain& main = Start();
    // The router field is filled from the computer's gateway.
    main.ComputerGate = "192.168.1.1";
    auto& page = CheckCamera(main, Camera(qm::dfBinary, "00:B1"));
    EXPECT_EQ(page.edIP->text(), "192.168.1.20");
    EXPECT_EQ(page.edPort->text(), "81");
    EXPECT_EQ(page.edDataPort->text(), "9001");
    // A binary-family camera shows the data port field and its label; the CGI camera below hides
    // both.
    EXPECT_TRUE(page.edDataPort->isVisible());
    EXPECT_TRUE(page.Label5->isVisible());
    EXPECT_EQ(page.edRouterIP->text(), "192.168.1.1");
    // The outer URL is the DDNS user in place of the server's first label, plus the HTTP port:
    // SN001 and cam.ddns.example.net give SN001.ddns.example.net:81.
    EXPECT_EQ(page.edOuterUrl->text(), "http://SN001.ddns.example.net:81");
    EXPECT_EQ(page.GetState(), State::Succeeded);
    EXPECT_EQ(page.LogLines(), QStringList{T("IDS_CHECKSUCC")}) << Log(page);
    EXPECT_TRUE(page.spbOpenOuter->isVisible());
    EXPECT_TRUE(page.imgArrow->isVisible());
    EXPECT_EQ(page.lblOK->text(), T("IDS_PORTMAPPINGOK"));
    page.spbOpenOuter->click();
    page.spbOpenRouter->click();
    EXPECT_EQ(opened, (QStringList{"http://SN001.ddns.example.net:81", "http://192.168.1.1"}));

    // The next camera is not binary and not reachable; its DDNS server has no domain. It was found
    // through another adapter: the router the page fills in is that adapter's gateway.
    service.Set(Text("1203.0.113.7:8100"), {Text("0")});
    main.AdapterNetworkOf = [](const qm::TDevInfo& d) -> std::optional<qm::TfrmMain::TNetwork> {
        if (d.Mac == "00:C1") return qm::TfrmMain::TNetwork{"10.0.0.5", "255.255.255.0", "10.0.0.1"};
        return std::nullopt;
    };
    // The server "abc" has no dot, so the outer URL stays empty, while the check still runs with
    // that host.
    auto& again = CheckCamera(main, Camera(qm::dfCgi, "00:C1", "abc"));
    EXPECT_FALSE(again.edDataPort->isVisible());
    EXPECT_FALSE(again.Label5->isVisible());
    EXPECT_EQ(again.edRouterIP->text(), "10.0.0.1");
    // A router address the user typed stays for the next camera.
    again.edRouterIP->setText("10.0.0.254");
    again.hide();
    // Hidden and shown again for the same camera: the typed router address is kept, not
    // overwritten by the adapter's gateway.
    CheckCamera(main, Camera(qm::dfCgi, "00:C1", "abc"));
    EXPECT_EQ(again.edRouterIP->text(), "10.0.0.254");
    EXPECT_EQ(again.edOuterUrl->text(), "");
    EXPECT_EQ(again.GetState(), State::Failed);
    EXPECT_FALSE(again.spbOpenOuter->isVisible());
    EXPECT_EQ(again.lblOK->text(), T("IDS_SETPORTMAPPING"));
    EXPECT_EQ(HostsAsked().back(), "abc"); // checked with that host all the same
    // The visible log has no carriage returns.
    EXPECT_EQ(again.memResult->toPlainText().count('\r'), 0);

    // Without a camera the fields are empty and nothing is asked.
    const std::size_t asked = service.server.RequestCount();
    // This MAC matches no discovered camera.
    main.SelMac = "00:00";
    again.hide();
    main.ShowPage("TfrmEsy_PortForward");
    for (const QLineEdit* e : {again.edIP, again.edPort, again.edDataPort, again.edOuterUrl})
        EXPECT_EQ(e->text(), "") << e->objectName().toStdString();
    EXPECT_TRUE(again.LogLines().isEmpty());
    again.edRouterIP->clear();
    opened.clear();
    // With both fields empty, neither button opens anything.
    again.spbOpenRouter->click();
    again.spbOpenOuter->click();
    EXPECT_TRUE(opened.isEmpty());
    // Lets any queued work run before the count is compared, so a late request would be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(service.server.RequestCount(), asked);
}

// A check still waiting for the service when a newer one starts (the page shown again, or "Redetect")
// must neither write the log nor ask the service anything more.
TEST_F(PortForwardPage, OnlyTheNewestCheckWritesTheLog) {
    for (const bool viaRedetect : {false, true}) {
        SCOPED_TRACE(viaRedetect ? "redetect" : "shown again");
        // Shared with the server's connection thread, which may still be waiting when the test ends.
        auto gate = std::make_shared<Gate>();
        // Replaces FakeService's handler for this test; only the old camera's registration waits
        // at the gate.
        service.server.SetHandler([gate](const SeenRequest& r) {
            if (r.target.find("id=oldcam") != std::string::npos) {
                gate->Wait();
                // If it were answered in time, this address would lead the old check on to
                // reachability requests.
                return Text("1203.0.113.9:80"); // would lead to reachability requests
            }
            return Text("1");
        });
        const std::size_t before = service.server.RequestCount();
        qm::TfrmMain& w = Start();
        TDevInfo oldCam = Camera(qm::dfBinary, "00:01");
        oldCam.DdnsUser = "oldcam";
        TDevInfo newCam = Camera(qm::dfBinary, "00:02");
        newCam.DdnsUser = "newcam";
        w.Discovery()->MergeDevice(oldCam);
        w.Discovery()->MergeDevice(newCam);
        w.SelMac = "00:01";
        w.ShowPage("TfrmEsy_PortForward");
        auto& page = Page(w);
        // Waits until the old registration has reached the server and is blocked at the gate.
        ASSERT_TRUE(service.server.WaitForRequests(before + 1, std::chrono::seconds(5)));

        if (viaRedetect) {
            // The same camera's account changed meanwhile; the older check still holds the old one.
            TDevInfo changed = oldCam;
            changed.DdnsUser = "newcam";
            w.Discovery()->MergeDevice(changed);
            page.btnCheck->click();
        } else {
            w.SelMac = "00:02";
            page.hide();
            page.show();
        }
        // The newer check succeeds while the older one is still held at the gate.
        ASSERT_TRUE(WaitFor([&] { return page.GetState() == State::Succeeded; }));
        gate->Open();
        // RunningChecks reaches zero only once the released old check has ended as well.
        ASSERT_TRUE(WaitFor([&] { return page.RunningChecks() == 0; }));
        QCoreApplication::processEvents(); // whatever the old check might have posted is delivered now

        EXPECT_EQ(page.LogLines(), QStringList{T("IDS_CHECKSUCC")}) << Log(page);
        EXPECT_EQ(page.GetState(), State::Succeeded);
        EXPECT_TRUE(page.spbOpenOuter->isVisible());
        // The new check's registration and reachability; nothing more for the old one.
        EXPECT_EQ(service.server.RequestCount() - before, 3u);
        // Destroys the window, so the next pass starts with a new one; the handler's shared
        // pointer keeps the gate alive for any waiting thread.
        windows.clear();
    }
}

// The window closes while a check waits between two attempts: the page ends it at once and nothing
// is posted into the page that is gone (checked under the address sanitizer).
TEST_F(PortForwardPage, ClosingEndsAWaitingCheck) {
    service.Set(Text("1203.0.113.7:8100"), {Text("0")});
    qm::TfrmMain& w = Start();
    auto& page = CheckCamera(w, Camera(qm::dfBinary, "00:01"));
    service.Set(Text("1203.0.113.7:8100"), {Text("0")});
    // A 30 s pause keeps the new check waiting after its first reachability request.
    page.attemptPause = std::chrono::seconds(30);
    page.Redetect();
    // The earlier Set cleared the arrival times, so one entry means the restarted check's first
    // attempt.
    ASSERT_TRUE(WaitFor([&] { return service.ReachTimes().size() == 1; }));
    QElapsedTimer closing;
    closing.start();
    windows.clear();
    // Closing takes less than 10 s, well under the 30 s pause, so the wait was cut short rather
    // than run out.
    EXPECT_LT(closing.elapsed(), 10000); // not the whole pause
    QCoreApplication::processEvents();
    // After closing, no second attempt reaches the service.
    EXPECT_EQ(service.ReachTimes().size(), 1u);
}

// ---- Port mapping ---------------------------------------------------------------------------------

TEST_F(PortForwardPage, TypedAddressAndPortsGoToTheDialogOnlyWhenValid) {
    // An offline registration ends each check without reachability requests, so the page is idle
    // when the button is clicked.
    service.Set(Text("0IDS_SERVER_OFFLINE"));
    qm::TfrmMain& w = Start();
    w.ComputerGate = "192.168.1.1";
    using W = qm::router::TWantedMapping;
    struct Case {
        int family;
        const char *ip, *port, *dataPort, *router;
        const char* error; // nullptr: the dialog runs
        std::vector<W> wanted;
    };
    const Case cases[] = {
        {qm::dfBinary,
         "192.168.1.30",
         "8081",
         "9002",
         "192.168.1.254",
         nullptr,
         {{"192.168.1.30", "8081", "TCP"}, {"192.168.1.30", "9002", "TCP"}}},
        {qm::dfCgi,
         " 192.168.1.30 ",
         " 65535 ",
         "x",
         "192.168.1.254",
         nullptr,
         {{"192.168.1.30", "65535", "TCP"}}},
        {qm::dfMoI, "192.168.1.30", "080", "", "192.168.1.254", nullptr, {{"192.168.1.30", "80", "TCP"}}},
        {qm::dfCgi, "192.168.1.300", "81", "", "192.168.1.254", "IDS_PF_BADIP", {}},
        {qm::dfCgi, "", "81", "", "192.168.1.254", "IDS_PF_BADIP", {}},
        {qm::dfCgi, "0.0.0.0", "81", "", "192.168.1.254", "IDS_PF_BADIP", {}},
        {qm::dfCgi, "255.255.255.255", "81", "", "192.168.1.254", "IDS_PF_BADIP", {}},
        {qm::dfCgi, "192.168.1.30", "0", "", "192.168.1.254", "IDS_PF_BADPORT", {}},
        {qm::dfCgi, "192.168.1.30", "65536", "", "192.168.1.254", "IDS_PF_BADPORT", {}},
        {qm::dfCgi, "192.168.1.30", "8 1", "", "192.168.1.254", "IDS_PF_BADPORT", {}},
        {qm::dfCgi, "192.168.1.30", "-81", "", "192.168.1.254", "IDS_PF_BADPORT", {}},
        {qm::dfCgi, "192.168.1.30", "", "", "192.168.1.254", "IDS_PF_BADPORT", {}},
        {qm::dfBinary, "192.168.1.30", "81", "99999", "192.168.1.254", "IDS_PF_BADPORT", {}},
        {qm::dfCgi, "192.168.1.30", "81", "", "", "IDS_PF_BADROUTER", {}},
        {qm::dfCgi, "192.168.1.30", "81", "", "router.lan", "IDS_PF_BADROUTER", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " / " + c.port + " / " + c.dataPort + " / " + c.router);
        // The MAC is built from the family number, so each family is a separate discovered camera.
        auto& page = CheckCamera(w, Camera(c.family, "00:0" + std::to_string(c.family)));
        page.edIP->setText(c.ip);
        page.edPort->setText(c.port);
        page.edDataPort->setText(c.dataPort);
        page.edRouterIP->setText(c.router);
        mappings.clear();
        errors.clear();
        page.BitBtn1->click();
        if (c.error) {
            EXPECT_TRUE(mappings.empty());
            ASSERT_EQ(errors.size(), 1);
            // Only the text before the first % is compared, since the shown message has its
            // placeholders filled.
            EXPECT_TRUE(errors[0].startsWith(T(c.error).section('%', 0, 0))) << errors[0].toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty());
            ASSERT_EQ(mappings.size(), 1u);
            EXPECT_EQ(mappings[0].router, c.router);
            ASSERT_EQ(mappings[0].wanted.size(), c.wanted.size());
            for (std::size_t i = 0; i < c.wanted.size(); ++i) {
                EXPECT_EQ(mappings[0].wanted[i].ip, c.wanted[i].ip);
                EXPECT_EQ(mappings[0].wanted[i].port, c.wanted[i].port);
                EXPECT_EQ(mappings[0].wanted[i].protocol, "TCP");
            }
        }
    }
}

TEST_F(PortForwardPage, WrittenMappingIsCheckedAgain) {
    service.Set(Text("1203.0.113.7:8100"), {Text("0")});
    qm::TfrmMain& w = Start();
    w.ComputerGate = "192.168.1.1";
    auto& page = CheckCamera(w, Camera(qm::dfCgi, "00:C1"));
    ASSERT_EQ(page.GetState(), State::Failed);

    // Not written: no new check.
    mappingWritten = false;
    std::size_t asked = service.server.RequestCount();
    page.BitBtn1->click();
    ASSERT_EQ(mappings.size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.GetState(), State::Failed);
    EXPECT_EQ(service.server.RequestCount(), asked);

    // Written: the router now forwards the port and the new check finds it.
    mappingWritten = true;
    // Once the mapping is written, the page starts a new check, which now gets the open answer.
    service.Set(Text("1203.0.113.7:8100"), {Text("1")});
    page.BitBtn1->click();
    ASSERT_EQ(mappings.size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return page.GetState() == State::Succeeded; }));
    EXPECT_EQ(page.LogLines(), QStringList{T("IDS_CHECKSUCC")}) << Log(page);

    // The camera left the list: nothing happens.
    w.Discovery()->ClearDevices();
    page.BitBtn1->click();
    EXPECT_EQ(mappings.size(), 2u);
    EXPECT_TRUE(errors.isEmpty());
}

// ---- Navigation and the completion page -------------------------------------------------------------

TEST_F(PortForwardPage, CompletionShowsTheAddressesAndStartsOverWithTheNextCamera) {
    service.Set(Text("0IDS_SERVER_OFFLINE"));
    qm::TfrmMain& w = Start();
    Pick(w, Camera(qm::dfCgi, "00:C1"));
    w.ShowPage("TfrmEsy_PortForward");
    const int number = w.CameraNumber;
    // Each Next from the port-forward page raises CameraNumber by one, including after a return
    // from the completion page.
    Page(w).btnNext->click();
    EXPECT_EQ(w.CameraNumber, number + 1);
    ASSERT_EQ(w.VisiblePage()->objectName(), "frmEsy_SelAccess");
    auto& done = *static_cast<qm::TfrmEsy_SelAccess*>(w.VisiblePage());
    // Port 81 appears in the LAN URL; with port 80 below it is left out.
    EXPECT_EQ(done.edLanUrl->text(), "http://192.168.1.20:81");
    EXPECT_EQ(done.edOuterUrl->text(), "http://SN001.ddns.example.net:81");
    done.spbOpenLanUrl->click();
    done.spbOutUrlOpen->click();
    EXPECT_EQ(opened, (QStringList{"http://192.168.1.20:81", "http://SN001.ddns.example.net:81"}));

    done.btnPre->click();
    EXPECT_EQ(w.VisiblePage()->objectName(), "frmEsy_PortForward");
    Page(w).btnNext->click();
    EXPECT_EQ(w.CameraNumber, number + 2);

    // A camera without a DDNS domain: no Internet address, and "Open" opens nothing.
    TDevInfo plain = Camera(qm::dfCgi, "00:C1", "abc");
    plain.HttpPort = 80;
    w.Discovery()->MergeDevice(plain);
    done.hide();
    // Hiding and showing again refills the fields from the changed discovery entry.
    done.show();
    EXPECT_EQ(done.edLanUrl->text(), "http://192.168.1.20");
    EXPECT_EQ(done.edOuterUrl->text(), "");
    opened.clear();
    done.spbOutUrlOpen->click();
    EXPECT_TRUE(opened.isEmpty());

    // Next on the completion page goes back to the device list and counts one more camera.
    done.btnNext->click();
    EXPECT_EQ(w.CameraNumber, number + 3);
    EXPECT_EQ(w.VisiblePage()->objectName(), "frmEsy_DevList");

    // Shown without a camera: both fields empty, nothing opened.
    w.SelMac = "00:00";
    w.ShowPage("TfrmEsy_SelAccess");
    EXPECT_EQ(done.edLanUrl->text(), "");
    EXPECT_EQ(done.edOuterUrl->text(), "");
    done.spbOpenLanUrl->click();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(PortForwardPage, CompletionCongratulatesOnlyWhenTheInternetCheckSucceeded) {
    using Told = qm::TfrmEsy_SelAccess::Outcome;
    qm::TfrmMain& w = Start();
    // Shown straight from the list without a check, the outcome is Unchecked.
    w.ShowPage("TfrmEsy_SelAccess"); // straight from the list: nothing was checked
    auto& done = *static_cast<qm::TfrmEsy_SelAccess*>(w.Page("TfrmEsy_SelAccess"));
    EXPECT_EQ(done.Told(), Told::Unchecked);
    EXPECT_EQ(done.lblTitle->text(), T("IDS_DONE_UNCHECKED"));

    const struct {
        const char* reachable;
        Told told;
        QString title;
    } cases[] = {{"0", Told::LanOnly, T("IDS_DONE_NOINTERNET")},
                 {"1", Told::Internet, "Congratulations! Your IP camera is configured successfully."}};
    for (const auto& c : cases) {
        service.Set(Text("1203.0.113.7:8100"), {Text(c.reachable)});
        auto& page = CheckCamera(w, Camera(qm::dfBinary, "00:B1"));
        ASSERT_TRUE(Ended(page)) << c.reachable;
        page.btnNext->click();
        ASSERT_EQ(w.VisiblePage(), &done);
        EXPECT_EQ(done.Told(), c.told) << c.reachable;
        EXPECT_EQ(done.lblTitle->text(), c.title) << c.reachable;
        // The cursor is at 0, so the start of a long address is what shows.
        EXPECT_EQ(done.edLanUrl->cursorPosition(), 0); // the start of the address shows
    }
}
