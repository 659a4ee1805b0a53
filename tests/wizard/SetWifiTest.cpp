/*
 * Tests the Wi-Fi wizard page against fake cameras: HTTP families served by HttpCamera over an
 * HTTP test server, and a CTP camera over a CTP test server. The fixture registers the real page
 * with plain neighbour pages and shows it for one camera. It replaces the page's message box and
 * restart countdown with hooks: boxes and hints record what was shown, while answer and waits
 * script the user's replies and the countdown results. A showing scans and loads current settings.
 * Apply validates the form, writes, restarts and waits for the camera. The tests check the parsed
 * network list, the exact write requests, the messages and the page left on screen.
 */
#include "wizard/SetWifi.h"

#include "shell/ui/MainWindowFixture.h"
#include "shell/ui/Translate.h"
#include "support/CtpTestServer.h"
#include "support/HttpTestServer.h"
#include "wizard/Countdown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <deque>

using namespace qmtest;
using qm::TDevInfo;
using qm::TfrmCountdown;
using Page = qm::TfrmEsy_SetWIFI;

// ---- The page against fake cameras --------------------------------------------------------------

namespace {

// The MAC given to every fake camera. restartWait checks that the countdown looks for this MAC.
constexpr char kMac[] = "00:11:22:33:44:55";

// A camera of the HTTP families: every path by its program name, account "admin"/"pw1".
struct HttpCamera {
    // Body returned by get_wifi_scan_result.cgi.
    std::string scanAnswer;
    // Body returned by get_params.cgi, which the page reads as the current settings.
    std::string params;
    // Atomic because the test flips it while the server's handler reads it. When false,
    // set_wifi.cgi answers with an error result.
    std::atomic<bool> takeSettings{true};
    char quote = '"';

    // Routes on the last path segment only. A request is authorised by either query form of the
    // admin/pw1 account or by any Authorization header. Anything else gets 401 before routing.
    qm::test::Reply Answer(const qm::test::SeenRequest& req) const {
        std::string path = req.Path();
        path.erase(0, path.find_last_of('/') + 1); // "//wifi_scan.cgi", "/cgi-bin/set_wifi.cgi" alike
        if (req.target.find("user=admin&pwd=pw1") == std::string::npos &&
            req.target.find("loginuse=admin&loginpas=pw1") == std::string::npos &&
            req.Header("Authorization").empty())
            return qm::test::canned::Status(401, "401 Unauthorized: Auth Failed\r\n");
        const std::string ok = "var result=\"ok\";\r\n";
        auto body = [](std::string text) {
            qm::test::Reply r;
            r.body = std::move(text);
            return r;
        };
        if (path == "wifi_scan.cgi") return body(ok);
        if (path == "get_wifi_scan_result.cgi") return body(scanAnswer);
        if (path == "get_params.cgi") return body(params);
        if (path == "set_wifi.cgi")
            return body(takeSettings ? ok + "var reboot_required=1;\r\n" : "var result=\"error\";\r\n");
        if (path == "reboot.cgi") return body(ok);
        return qm::test::canned::Status(404);
    }
};

// Three access points with the text values in quote q. Entry 1 (Guest) has no ap_security or
// ap_mode lines, so the page must treat its security and mode as unknown rather than inherit entry
// 0's.
std::string ScanAnswer(char q) {
    auto text = [q](const std::string& v) { return q + v + q; };
    return "var ap_number=3;\r\n"
           "var ap_ssid[0]=" +
           text("Office") +
           ";\r\nvar ap_mac[0]=\"02:AC:00:00:00:01\";\r\n"
           "var ap_security[0]=4;\r\nvar ap_dbm0[0]='70';\r\nvar ap_dbm1[0]='70';\r\nvar ap_mode[0]=0;\r\n"
           "var ap_ssid[1]=" +
           text("Guest") +
           ";\r\nvar ap_mac[1]=\"02:AC:00:00:00:02\";\r\n"
           "var ap_dbm0[1]='40';\r\nvar ap_dbm1[1]='40';\r\n"
           "var ap_ssid[2]=" +
           text("Lab") +
           ";\r\nvar ap_mac[2]=\"02:AC:00:00:00:03\";\r\n"
           "var ap_security[2]=0;\r\nvar ap_dbm0[2]='55';\r\nvar ap_dbm1[2]='55';\r\nvar ap_mode[2]=0;\r\n";
}

// Current settings of the camera: SSID Office, encrypt 4 and the WPA key oldsecret1, with text
// values in quote q.
std::string Params(char q) {
    auto text = [q](const std::string& name, const std::string& v) {
        return "var " + name + "=" + q + v + q + ";\r\n";
    };
    return "var wifi_enable=1;\r\n" + text("wifi_ssid", "Office") +
           "var wifi_mode=0;\r\nvar wifi_encrypt=4;\r\nvar wifi_authtype=0;\r\nvar wifi_defkey=0;\r\n"
           "var wifi_keyformat=0;\r\n" +
           text("wifi_key1", "") + text("wifi_key2", "") + text("wifi_key3", "") + text("wifi_key4", "") +
           "var wifi_key1_bits=0;\r\nvar wifi_key2_bits=0;\r\nvar wifi_key3_bits=0;\r\nvar "
           "wifi_key4_bits=0;\r\n" +
           text("wifi_wpa_psk", "oldsecret1");
}

class SetWifiPage : public MainWindowFixture {
  protected:
    // Only the Wi-Fi page is real. SetIP and ChkDDNS are bare pages, so navigating to them starts
    // no camera traffic.
    qm::TfrmMain& Start() {
        qm::TfrmMain& w = NewWindow();
        w.RegisterPage("TfrmEsy_SetWIFI", qm::NewSetWifiPage);
        // The neighbours are plain pages here: the real ones would start talking to cameras.
        w.RegisterPage("TfrmEsy_SetIP",
                       [](qm::TfrmMain* m) { return new qm::TfrmPageBase(m, "frmEsy_SetIP"); });
        w.RegisterPage("TfrmEsy_ChkDDNS",
                       [](qm::TfrmMain* m) { return new qm::TfrmPageBase(m, "frmEsy_ChkDDNS"); });
        EXPECT_TRUE(w.Initialize());
        w.show();
        return w;
    }

    // Shows the page for the camera; its scan and load start once it is on screen.
    Page& Present(qm::TfrmMain& w, int family, std::uint16_t port, const QString& user = "admin",
                  const QString& password = "pw1") {
        TDevInfo cam;
        cam.Family = family;
        cam.Mac = kMac;
        cam.IP = "127.0.0.1";
        cam.HttpPort = port;
        w.Discovery()->MergeDevice(cam);
        w.SelMac = kMac;
        w.SelIP = "127.0.0.1";
        w.CamUser = user;
        w.CamPwd = password;
        w.ShowPage("TfrmEsy_SetWIFI");
        auto& page = *static_cast<Page*>(w.Page("TfrmEsy_SetWIFI"));
        // Each message is recorded in boxes, and the scripted answer becomes the user's reply.
        page.showMessage = [this](const QString& text, const QString&, int) {
            boxes.push_back(text);
            return answer(text);
        };
        // Stands in for the restart countdown. It checks the 60 s wait and the MAC, records the
        // hint and returns the next scripted result. Once waits is empty it reports a timeout.
        page.restartWait = [this](int seconds, const QString& mac, const QString&, const QString& hint) {
            EXPECT_EQ(seconds, 60);
            EXPECT_EQ(mac, kMac);
            hints.push_back(hint);
            if (waits.empty()) return static_cast<int>(TfrmCountdown::crTimedOut);
            const int r = waits.front();
            waits.pop_front();
            return r;
        };
        return page;
    }

    // Shows the page for the camera and waits until its scan and load have ended.
    Page& Show(qm::TfrmMain& w, int family, std::uint16_t port, const QString& user = "admin",
               const QString& password = "pw1") {
        Page& page = Present(w, family, port, user, password);
        // ShowingsDone counts completed showings. Waiting for it to grow means this showing's scan
        // and load have ended.
        const int before = page.ShowingsDone();
        EXPECT_TRUE(WaitFor([&] { return page.ShowingsDone() > before; }));
        return page;
    }

    // Runs an operation of the page and waits until it has ended, its answer shown.
    static void Finish(Page& page) {
        EXPECT_TRUE(WaitFor([&] { return page.GetState() == Page::State::Idle; }));
    }
    static void Apply(Page& page) {
        page.Apply();
        Finish(page);
    }

    // Polls in 20 ms steps for up to ms milliseconds and returns the predicate's final value.
    static bool WaitFor(const std::function<bool()>& pred, int ms = 15000) {
        for (int i = 0; i < ms / 20 && !pred(); ++i)
            QTest::qWait(20);
        return pred();
    }
    static QStringList Column(QTreeWidget* list, int c) {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(c);
        return out;
    }
    // Collects the full request targets (path and query) of requests whose path ends with program,
    // in arrival order.
    static std::vector<std::string> Targets(const qm::test::HttpTestServer& server,
                                            const std::string& program) {
        std::vector<std::string> out;
        for (const auto& r : server.Requests())
            if (r.Path().ends_with(program)) out.push_back(r.target);
        return out;
    }

    std::vector<QString> boxes;
    // Default reply to any message is No.
    std::function<int(const QString&)> answer = [](const QString&) { return qm::idNo; };
    std::vector<QString> hints;
    // Countdown results handed out in order, one per restartWait call.
    std::deque<int> waits;
};

} // namespace

TEST_F(SetWifiPage, CgiCameraScanLoadAndWrite) {
    HttpCamera camera{ScanAnswer('"'), Params('"')};
    qm::test::HttpTestServer server([&](const qm::test::SeenRequest& r) { return camera.Answer(r); });
    qm::TfrmMain& w = Start();
    Page& page = Show(w, qm::dfCgi, server.Port());
    // The streamed front() is only evaluated when boxes is not empty, which is when the check
    // fails.
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();

    ASSERT_EQ(page.Networks().size(), 3u);
    EXPECT_EQ(Column(page.lstWiFi, 0), (QStringList{"Office", "Guest", "Lab"}));
    EXPECT_EQ(Column(page.lstWiFi, 1), (QStringList{"70", "40", "55"}));
    EXPECT_EQ(page.lstWiFi->topLevelItem(0)->text(2), "WPA2-PSK Personal(AES)");
    // Guest's answer has no security of its own: it is not Office's.
    EXPECT_NE(page.Networks()[1].Security, page.Networks()[0].Security);

    // The current settings: the network is in the list, its key is masked until asked for.
    EXPECT_EQ(page.SelectedNetwork(), 0);
    EXPECT_EQ(page.edtSSID->text(), "Office");
    EXPECT_EQ(page.cmbSecurity->currentIndex(), 4);
    EXPECT_EQ(page.edtShareKey->text(), "oldsecret1");
    EXPECT_EQ(page.edtShareKey->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(page.chkShowKey->isVisible());
    page.chkShowKey->click();
    EXPECT_EQ(page.edtShareKey->echoMode(), QLineEdit::Normal);
    page.chkShowKey->click();
    EXPECT_EQ(page.edtShareKey->echoMode(), QLineEdit::Password);

    // WEP keys are masked as well, with their own show box.
    page.cmbSecurity->setCurrentIndex(1);
    EXPECT_TRUE(page.edtKey[0]->isVisible());
    EXPECT_FALSE(page.edtKey[1]->isVisible());
    EXPECT_EQ(page.edtKey[0]->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(page.chkShowWepKey->isVisible());
    EXPECT_FALSE(page.edtShareKey->isVisible());
    page.chkShowWepKey->click();
    EXPECT_EQ(page.edtKey[0]->echoMode(), QLineEdit::Normal);

    // Picking the network from the list clears the loaded key.
    page.SelectNetwork(0);
    EXPECT_TRUE(page.edtShareKey->text().isEmpty());
    page.edtShareKey->setText("newsecret9");
    waits = {TfrmCountdown::crFound};
    // Yes only to the question whether the cable was unplugged. That reply, together with crFound,
    // is what leads to IDS_SETWIFIOK.
    answer = [](const QString& text) {
        return text == qm::Tr("IDS_WIFI_ASKUNPLUGGED") ? qm::idYes : qm::idNo;
    };
    Apply(page);

    const auto writes = Targets(server, "/set_wifi.cgi");
    ASSERT_EQ(writes.size(), 1u);
    // The exact query, field order included, that the CGI family writes.
    EXPECT_EQ(writes[0],
              "/set_wifi.cgi?next_url=rebootme.htm&user=admin&pwd=pw1&channel=5&enable=1&ssid=Office"
              "&mode=0&encrypt=4&authtype=0&keyformat=0&defkey=0&key1=&key2=&key3=&key4=&key1_bits=0"
              "&key2_bits=0&key3_bits=0&key4_bits=0&wpa_psk=newsecret9");
    const auto reboots = Targets(server, "/reboot.cgi");
    ASSERT_EQ(reboots.size(), 1u);
    EXPECT_EQ(reboots[0], "/reboot.cgi?next_url=reboot.htm");
    EXPECT_EQ(hints, (std::vector<QString>{qm::Tr("IDS_REMOVELAN")}));
    EXPECT_EQ(page.lblOK->text(), qm::Tr("IDS_SETWIFIOK"));

    EXPECT_TRUE(page.GoNext());
    EXPECT_EQ(w.VisiblePage()->objectName(), "frmEsy_ChkDDNS");
    w.ShowPage("TfrmEsy_SetWIFI");
    EXPECT_TRUE(page.GoBack());
    EXPECT_EQ(w.VisiblePage()->objectName(), "frmEsy_SetIP");
}

TEST_F(SetWifiPage, RefusedWriteIsReportedAndNothingRestarts) {
    HttpCamera camera{ScanAnswer('"'), Params('"')};
    // The camera answers set_wifi.cgi with an error result.
    camera.takeSettings = false;
    qm::test::HttpTestServer server([&](const qm::test::SeenRequest& r) { return camera.Answer(r); });
    qm::TfrmMain& w = Start();
    Page& page = Show(w, qm::dfCgi, server.Port());
    page.edtShareKey->setText("newsecret9");
    Apply(page);
    EXPECT_EQ(Targets(server, "/set_wifi.cgi").size(), 1u);
    EXPECT_TRUE(Targets(server, "/reboot.cgi").empty());
    EXPECT_TRUE(hints.empty());
    EXPECT_EQ(boxes, (std::vector<QString>{qm::Tr("IDS_WIFI_WRITEFAILED")}));

    // A camera that stopped answering is reported too.
    boxes.clear();
    // With the server stopped the write gets no answer, which is reported differently from a
    // refusal.
    server.Stop();
    Apply(page);
    EXPECT_EQ(boxes, (std::vector<QString>{qm::Tr("IDS_CANTCONNECT")}));
}

TEST_F(SetWifiPage, UnknownSecurityIsChosenByTheUser) {
    // MO_I cameras: the page's own requests, texts in single quotes.
    HttpCamera camera{ScanAnswer('\''), Params('\'')};
    qm::test::HttpTestServer server([&](const qm::test::SeenRequest& r) { return camera.Answer(r); });
    qm::TfrmMain& w = Start();
    Page& page = Show(w, qm::dfMoI, server.Port());
    ASSERT_EQ(page.Networks().size(), 3u);
    EXPECT_EQ(page.Networks()[1].Security, std::nullopt);
    EXPECT_EQ(page.Networks()[1].Mode, std::nullopt);
    EXPECT_EQ(page.lstWiFi->topLevelItem(1)->text(2), qm::Tr("IDS_WIFI_SECUNKNOWN"));
    // MO_I cameras are asked to scan twice before the result is read.
    EXPECT_EQ(Targets(server, "/wifi_scan.cgi").size(), 2u);

    page.SelectNetwork(1);
    EXPECT_EQ(page.edtSSID->text(), "Guest");
    // With unknown security nothing is preselected. The selectors are shown so the user can
    // choose.
    EXPECT_EQ(page.cmbSecurity->currentIndex(), -1);
    EXPECT_TRUE(page.cmbSecurity->isVisible());
    EXPECT_TRUE(page.cmbMode->isVisible());
    Apply(page);
    // Apply refuses to write until a security is chosen.
    EXPECT_EQ(boxes, (std::vector<QString>{qm::Tr("IDS_WIFI_CHOOSESECURITY")}));
    EXPECT_TRUE(Targets(server, "/set_wifi.cgi").empty());

    page.cmbSecurity->setCurrentIndex(0);
    page.cmbMode->setCurrentIndex(0);
    waits = {TfrmCountdown::crFound};
    Apply(page);
    const auto writes = Targets(server, "/set_wifi.cgi");
    ASSERT_EQ(writes.size(), 1u);
    // Index 0 of both selectors is sent as mode=0 and encrypt=0.
    EXPECT_NE(writes[0].find("&ssid=Guest&mode=0&encrypt=0&"), std::string::npos) << writes[0];

    // A known network picked afterwards hides the selectors again.
    page.SelectNetwork(0);
    EXPECT_EQ(page.cmbSecurity->currentIndex(), 4);
    EXPECT_FALSE(page.cmbSecurity->isVisible());
}

TEST_F(SetWifiPage, UnsafeOrHalfValidFormsSendNothing) {
    HttpCamera camera{ScanAnswer('"'), Params('"')};
    qm::test::HttpTestServer server([&](const qm::test::SeenRequest& r) { return camera.Answer(r); });
    qm::TfrmMain& w = Start();
    // Checked for the CGI and binary families. Each row must produce exactly one message and no
    // request.
    for (int family : {qm::dfCgi, qm::dfBinary}) {
        Page& page = Show(w, family, server.Port());
        ASSERT_EQ(page.Networks().size(), 3u) << family;
        ASSERT_EQ(page.edtSSID->text(), "Office") << family;
        struct Case {
            QString ssid, key, expected;
        };
        const Case cases[] = {
            {"My Home", "goodsecret", qm::Tr("IDS_WIFI_UNSAFE").replace("%s", "SSID")},
            {"Office", "pass&word1", qm::Tr("IDS_WIFI_UNSAFE").replace("%s", "Share Key")},
            {"Office", "50%off!!", qm::Tr("IDS_WIFI_UNSAFE").replace("%s", "Share Key")},
            {"Office", "short", qm::Tr("IDS_WIFI_BADSHAREKEY")},
            {"", "goodsecret", qm::Tr("IDS_WIFI_NOSSID")},
        };
        const std::size_t before = server.RequestCount();
        for (const Case& c : cases) {
            boxes.clear();
            page.edtSSID->setText(c.ssid);
            page.edtShareKey->setText(c.key);
            Apply(page);
            EXPECT_EQ(boxes, (std::vector<QString>{c.expected})) << family << " " << c.ssid.toStdString();
        }
        // No form in the table reached the camera.
        EXPECT_EQ(server.RequestCount(), before) << family;
        // Leaving the page makes the next Show a new showing for the next family.
        w.ShowPage("TfrmEsy_SetIP");
    }

    // An account that cannot go into a query is never sent either.
    boxes.clear();
    const std::size_t before = server.RequestCount();
    // The & in the password stops the showing before any request is made, not only the write.
    Show(w, qm::dfMoI, server.Port(), "admin", "pw&1");
    EXPECT_EQ(server.RequestCount(), before);
    EXPECT_EQ(boxes, (std::vector<QString>{qm::Tr("IDS_WIFI_UNSAFEACCOUNT")}));
}

// Each row scripts the countdown results and the two yes/no replies. It lists the expected label,
// countdown hints, last message and the page shown afterwards.
TEST_F(SetWifiPage, FoundAgainIsWifiSuccessOnlyWithoutTheCable) {
    HttpCamera camera{ScanAnswer('\''), Params('\'')};
    qm::test::HttpTestServer server([&](const qm::test::SeenRequest& r) { return camera.Answer(r); });
    qm::TfrmMain& w = Start();
    const QString removeLan = qm::Tr("IDS_REMOVELAN"), plugLan = qm::Tr("IDS_PLUGLAN");
    struct Case {
        const char* what;
        std::deque<int> waits;
        bool unplugged;    // the answer to the question whether the cable was out
        bool waitAgain;    // the answer to "wait again?" after the time ran out
        const char* label; // key of lblOK afterwards, or nullptr: the page's own text
        std::vector<QString> hints;
        const char* lastBox; // key of the last message, or nullptr
        const char* pageAfter;
    };
    // Rows: found with the cable out gives IDS_SETWIFIOK, and with the cable still in gives
    // IDS_WIFI_NOTTESTED. A timeout followed by a second wait, with the IDS_PLUGLAN hint, that
    // finds the camera gives IDS_WIFI_FOUNDCABLE. Two timeouts give IDS_NOFOUND. Declining the
    // second wait leaves IDS_SETWIFIFAIL. A cancelled wait shows no message and moves to the
    // device list.
    const Case cases[] = {
        {"unplugged",
         {TfrmCountdown::crFound},
         true,
         false,
         "IDS_SETWIFIOK",
         {removeLan},
         "IDS_WIFI_ASKUNPLUGGED",
         "frmEsy_SetWIFI"},
        {"still plugged",
         {TfrmCountdown::crFound},
         false,
         false,
         "IDS_WIFI_NOTTESTED",
         {removeLan},
         "IDS_WIFI_ASKUNPLUGGED",
         "frmEsy_SetWIFI"},
        {"back over the cable",
         {TfrmCountdown::crTimedOut, TfrmCountdown::crFound},
         true,
         true,
         "IDS_WIFI_FOUNDCABLE",
         {removeLan, plugLan},
         "IDS_SETWIFIFAIL",
         "frmEsy_SetWIFI"},
        {"never back",
         {TfrmCountdown::crTimedOut, TfrmCountdown::crTimedOut},
         true,
         true,
         nullptr,
         {removeLan, plugLan},
         "IDS_NOFOUND",
         "frmEsy_SetWIFI"},
        {"no second wait",
         {TfrmCountdown::crTimedOut},
         true,
         false,
         nullptr,
         {removeLan},
         "IDS_SETWIFIFAIL",
         "frmEsy_SetWIFI"},
        {"cancelled",
         {TfrmCountdown::crCancelled},
         true,
         true,
         nullptr,
         {removeLan},
         nullptr,
         "frmEsy_DevList"},
    };
    for (const Case& c : cases) {
        Page& page = Show(w, qm::dfMoI, server.Port());
        // The label is read before Apply. Rows without a label key expect this text to be left
        // unchanged.
        const QString intro = page.lblOK->text();
        boxes.clear();
        hints.clear();
        waits = c.waits;
        // Any other message is acknowledged with Ok.
        answer = [&c](const QString& text) {
            if (text == qm::Tr("IDS_WIFI_ASKUNPLUGGED")) return c.unplugged ? qm::idYes : qm::idNo;
            if (text == qm::Tr("IDS_SETWIFIFAIL")) return c.waitAgain ? qm::idYes : qm::idNo;
            return qm::idOk;
        };
        page.edtShareKey->setText("newsecret9");
        Apply(page);
        EXPECT_EQ(hints, c.hints) << c.what;
        EXPECT_EQ(page.lblOK->text(), c.label ? qm::Tr(c.label) : intro) << c.what;
        EXPECT_EQ(boxes.empty() ? QString() : boxes.back(), c.lastBox ? qm::Tr(c.lastBox) : QString())
            << c.what;
        EXPECT_EQ(w.VisiblePage()->objectName(), c.pageAfter) << c.what;
        // Leaves the page so the next row starts a fresh showing.
        w.ShowPage("TfrmEsy_SetIP");
    }
}

TEST_F(SetWifiPage, CtpCameraScanLoadAndWrite) {
    // The fake CTP camera answers iwlist, cfgwnic and restart for the admin/pw1 account. The
    // iwlist answer has a fourth row with an empty SSID, which the page must leave out of the list
    // of three.
    qm::test::ctpcanned::CtpCamera camera(
        "admin", "pw1",
        {{"iwlist", "Office,x,1,2,2,0,80\r\nOpen,x,0,0,0,0,35\r\nOdd,x,1,1,0,0,50\r\n,x,0,0,0,0,10\r\n\r\n"},
         {"cfgwnic",
          "-enable 0\r\n-ssid Office\r\n-authmode WPA2PSK\r\n-encryptype AES\r\n-key oldsecret1\r\n"
          "-dhcpen 1\r\n\r\n"},
         {"restart", "\r\n"}});
    qm::test::CtpTestServer server(camera.Handler());
    qm::TfrmMain& w = Start();
    Page& page = Show(w, qm::dfCtp, server.Port());
    EXPECT_TRUE(boxes.empty());

    ASSERT_EQ(page.Networks().size(), 3u);
    EXPECT_EQ(Column(page.lstWiFi, 0), (QStringList{"Office", "Open", "Odd"}));
    EXPECT_EQ(Column(page.lstWiFi, 1), (QStringList{"80%", "35%", "50%"}));
    EXPECT_EQ(page.Networks()[0].Security, 4);
    EXPECT_EQ(page.Networks()[1].Security, 0);
    // Odd's security is unknown to the page, unlike Office (4) and Open (0).
    EXPECT_EQ(page.Networks()[2].Security, std::nullopt);
    // The CTP page hides the use-Wi-Fi box and makes the SSID read-only, so the SSID comes only
    // from the list.
    EXPECT_FALSE(page.chkUseWiFi->isVisible());
    EXPECT_EQ(page.SelectedNetwork(), 0);
    EXPECT_EQ(page.edtSSID->text(), "Office");
    EXPECT_TRUE(page.edtSSID->isReadOnly());
    EXPECT_EQ(page.edtShareKey->text(), "oldsecret1");
    EXPECT_EQ(page.edtShareKey->echoMode(), QLineEdit::Password);

    // Picks out the cfgwnic requests that carry an enable option, which only writes do.
    auto writes = [&] {
        std::vector<qm::test::CtpRequest> out;
        for (const auto& r : server.Requests())
            if (r.command == "cfgwnic" && r.Option("enable")) out.push_back(r);
        return out;
    };
    // The camera read its wireless as off (-enable 0); the write turns it on, with the value it reads as on.
    page.edtShareKey->setText("new secret9");
    waits = {TfrmCountdown::crFound};
    answer = [](const QString&) { return qm::idYes; };
    Apply(page);
    const auto first = writes();
    ASSERT_EQ(first.size(), 1u);
    const auto& write = first[0];
    EXPECT_EQ(write.Option("enable"), "1");
    EXPECT_EQ(write.Option("ssid"), "Office");
    EXPECT_EQ(write.Option("authmode"), "WPA2PSK");
    EXPECT_EQ(write.Option("encryptype"), "AES");
    EXPECT_EQ(write.Option("key"), "new secret9");
    // The restart request may arrive after Apply has returned, so it is polled for.
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& r : server.Requests())
            if (r.command == "restart") return true;
        return false;
    }));
    EXPECT_EQ(page.lblOK->text(), qm::Tr("IDS_SETWIFIOK"));

    // Another scan: the earlier pick does not count for the new list.
    boxes.clear();
    // A new scan clears the earlier pick. Apply then asks for a network and writes nothing.
    ASSERT_TRUE(page.Scan());
    Finish(page);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(page.SelectedNetwork(), -1);
    Apply(page);
    EXPECT_EQ(boxes, (std::vector<QString>{qm::Tr("IDS_WIFI_PICKNETWORK")}));
    EXPECT_EQ(writes().size(), 1u);

    // An open network: "NONE", no key, no encryption type.
    page.SelectNetwork(1);
    EXPECT_FALSE(page.edtShareKey->isVisible());
    Apply(page);
    const auto both = writes();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].Option("enable"), "1");
    EXPECT_EQ(both[1].Option("ssid"), "Open");
    EXPECT_EQ(both[1].Option("authmode"), "NONE");
    EXPECT_EQ(both[1].Option("encryptype"), "");
    EXPECT_EQ(both[1].Option("key"), "");
}

// The silent server accepts requests without answering, so only a cancelled exchange can end
// before its timeout.
TEST_F(SetWifiPage, LeavingOrClosingDuringAScanEndsItWithoutItsAnswer) {
    // The camera takes the requests and never answers: only a cancelled wait ends before its 10 s.
    std::atomic<bool> silent{true};
    HttpCamera camera{ScanAnswer('\''), Params('\'')};
    qm::test::HttpTestServer server([&](const qm::test::SeenRequest& r) {
        qm::test::Reply silence;
        silence.kind = qm::test::Reply::Kind::Silence;
        return silent ? silence : camera.Answer(r);
    });
    qm::TfrmMain& w = Start();
    Page& page = Present(w, qm::dfMoI, server.Port());
    const int before = page.ShowingsDone();
    // MO_I cameras send the first of their two scan requests. The page is checked while that
    // request is unanswered.
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount() == 1; }, 5000));
    // Usable while it waits: no second exchange, but Back leaves.
    EXPECT_EQ(page.GetState(), Page::State::Scanning);
    // While scanning, both page buttons are disabled and a second Scan is refused.
    EXPECT_FALSE(page.BitBtn1->isEnabled());
    EXPECT_FALSE(page.BitBtn2->isEnabled());
    EXPECT_FALSE(page.Scan());
    QElapsedTimer clock;
    clock.start();
    page.btnPre->click();
    EXPECT_EQ(w.VisiblePage()->objectName(), "frmEsy_SetIP");
    // Back must end the exchange well within its timeout and return the page to Idle.
    EXPECT_TRUE(WaitFor([&] { return !page.Exchanging() && page.GetState() == Page::State::Idle; }, 3000));
    EXPECT_LT(clock.elapsed(), 3000);
    // Lets any late result be delivered. None may show a message or fill the list.
    QTest::qWait(50);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    EXPECT_TRUE(page.Networks().empty());
    EXPECT_EQ(page.ShowingsDone(), before);
    EXPECT_EQ(server.RequestCount(), 1u); // the second scan request of MO_I cameras was never sent

    // Back on the page, the showing runs in full.
    silent = false;
    Show(w, qm::dfMoI, server.Port());
    EXPECT_EQ(page.Networks().size(), 3u);
    EXPECT_EQ(page.edtSSID->text(), "Office");
    EXPECT_TRUE(page.BitBtn2->isEnabled());

    // The window closes during a scan: the wait is cancelled and joined, nothing is shown.
    silent = true;
    const std::size_t sent = server.RequestCount();
    ASSERT_TRUE(page.Scan());
    // The scan's first request has reached the server before the window is torn down.
    ASSERT_TRUE(server.WaitForRequests(sent + 1, std::chrono::seconds(5))); // started at once
    boxes.clear();
    clock.restart();
    // Destroying the windows during the scan must cancel and join the wait quickly and show no
    // message.
    windows.clear();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(boxes.empty());
}
