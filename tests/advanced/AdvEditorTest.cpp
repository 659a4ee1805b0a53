// The camera editor of the advanced window, against cameras merged into the real discovery list and
// fake peers on loopback (a UDP camera for the setting commands, an HTTP DDNS service).

#include "advanced/AdvEditor.h"

#include "advanced/DeviceListModel.h"
#include "advanced/IPEdit.h"
#include "protocols/Udp.h"
#include "shell/ui/MainWindowFixture.h"
#include "shell/ui/Translate.h"
#include "support/HttpTestServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>

using namespace qmtest;
using qm::TAdvEditor;
using qm::TDevInfo;
using qm::TfrmAdv_Main;

namespace {

// A discovery record for the tests. MacKey equals the MAC, the binary family gets a longer serial,
// and mode 2 is the default, under which FillsByFamily expects an editable IP field.
TDevInfo Cam(int family, std::string mac, std::string ip, std::uint8_t mode = 2) {
    TDevInfo d;
    d.Family = family;
    d.Mac = std::move(mac);
    d.MacKey = d.Mac;
    d.Serial = family == qm::dfBinary ? "0123456789abcd" : "SN1";
    d.Name = "cam";
    d.IP = std::move(ip);
    d.Netmask = "255.255.255.0";
    d.Gateway = "192.168.1.1";
    d.HttpPort = 80;
    d.DataPort = 9000;
    d.IpMode = mode;
    d.Version = "1.2.3";
    return d;
}

// A camera of every family at one UDP port: what the setting commands send arrives here.
struct UdpCamera {
    // Port 0 lets the system pick a free port. Tests pass sock.LocalPort() to Open, so every
    // family's setting commands arrive here.
    UdpCamera() { sock.Open("127.0.0.1", 0); }
    // The next datagram that satisfies want (the manager's searches go to the same port).
    std::string Next(const std::function<bool(const std::string&)>& want) {
        // Reads at most 40 datagrams and waits up to 2 s for each. On a timeout, a read error or
        // no match it returns an empty string, so the caller's later checks fail instead of
        // hanging.
        for (int i = 0; i < 40; ++i) {
            pollfd p{sock.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return {};
            char buf[2048];
            ssize_t n = ::recv(sock.Fd(), buf, sizeof buf, 0);
            if (n <= 0) return {};
            std::string d(buf, static_cast<std::size_t>(n));
            if (want(d)) return d;
        }
        return {};
    }
    qm::net::TUdpSocket sock;
};

// One message box the editor asked for, as the messageBox hook records it.
struct Box {
    QString text, caption;
    int style;
};

class AdvEditorTest : public MainWindowFixture {
  protected:
    // Builds a new main window on each call and keeps it in windows, so tests can destroy them. It
    // registers the wizard pages and an advanced page on loopback discovery, then replaces the
    // editor's dialogs with recording hooks. A non-zero cameraPort sends the commands of all three
    // families to the UDP camera.
    TfrmAdv_Main& Open(std::uint16_t cameraPort = 0) {
        windows.push_back(std::make_unique<qm::TfrmMain>(Setup()));
        qm::TfrmMain& w = *windows.back();
        qm::RegisterWizardPages(w);
        w.RegisterPage("TfrmAdv_Main", [this, cameraPort](qm::TfrmMain* m) {
            auto cfg = LoopbackDiscovery();
            if (cameraPort) cfg.moiPort = cfg.binaryPort = cfg.ctpPort = cameraPort;
            TfrmAdv_Main::Hooks hooks;
            hooks.adapters = [this](std::vector<qm::TNET_CARD>& out) {
                out.push_back(pc);
                return true;
            };
            return new TfrmAdv_Main(m, cfg, hooks);
        });
        EXPECT_TRUE(w.Initialize());
        w.show();
        w.ShowPage("TfrmAdv_Main");
        TfrmAdv_Main& adv = *static_cast<TfrmAdv_Main*>(w.Page("TfrmAdv_Main"));
        TAdvEditor& e = adv.Editor();
        // Every box is recorded and answered with answer, which is Yes unless a test changes it.
        e.messageBox = [this](const QString& text, const QString& caption, int style) {
            boxes.push_back({text, caption, style});
            return answer;
        };
        // Records the account the editor offers. With no account set, the dialog counts as
        // cancelled and the offered values stay unchanged.
        e.askAccount = [this](int family, QString& user, QString& password) {
            asked.push_back({family, user, password});
            if (!account) return false;
            user = account->first;
            password = account->second;
            return true;
        };
        e.openUrl = [this](const QString& url) { opened.push_back(url); };
        return adv;
    }
    // Adds the camera to the list and selects its row.
    TAdvEditor& Show(TfrmAdv_Main& adv, const TDevInfo& cam) {
        // The first processEvents lets the model take the new row before it is looked up; the
        // second lets the editor fill from the selection.
        adv.Discovery().MergeDevice(cam);
        QCoreApplication::processEvents();
        adv.ListView->selectRow(adv.Model().RowOfMac(QString::fromStdString(cam.Mac)));
        QCoreApplication::processEvents();
        return adv.Editor();
    }

    qm::TNET_CARD pc = [] {
        qm::TNET_CARD c;
        c.Description = "eth0";
        c.IPAddress = "10.0.0.5";
        c.SubnetMask = "255.255.255.0";
        c.DefaultGateway = "10.0.0.1";
        return c;
    }();
    std::vector<Box> boxes;
    int answer = qm::idYes;
    struct Asked {
        int family;
        QString user, password;
    };
    std::vector<Asked> asked;
    std::optional<std::pair<QString, QString>> account; // none: the account dialog is cancelled
    std::vector<QString> opened;
};

// The mode values of the list's entries in order, read from item data rather than from their
// texts.
std::vector<int> Modes(QComboBox* box) {
    std::vector<int> out;
    for (int i = 0; i < box->count(); ++i)
        out.push_back(box->itemData(i).toInt());
    return out;
}

} // namespace

TEST(EditorOuterUrl, RulesOfTheEditorAndOfADdnsChange) {
    struct Case {
        std::string server, user;
        int portMap;
        std::uint16_t port;
        QString editor, changed;
    } cases[] = {
        {"user8.domain.com:8080", "abc", 0, 81, "http://abc.domain.com", "http://abc.domain.com"},
        {"user8.domain.com", "abc", 1, 81, "http://abc.domain.com:81", "http://abc.domain.com:81"},
        {"user8.domain.com", "abc", 1, 80, "http://abc.domain.com", "http://abc.domain.com"},
        {"ddns.example.net", "abc", 0, 80, "http://abc.example.net", "http://abc.ddns.example.net"},
        {"userserver", "abc", 0, 80, QString("http://abc") + qm::kDefaultDdnsDomain,
         QString("http://abc") + qm::kDefaultDdnsDomain},
        {"user8.domain.com", "", 0, 80, "", ""},
        {"", "abc", 0, 80, "", ""},
        // Values from the network that are no host names make no address for the browser.
        {"ddns.evil.example/#", "abc", 0, 80, "", ""},
        {"evil.example/#x", "abc", 0, 80, "", ""},
        {"ddns.example.net", "evil.example/#", 0, 80, "", ""},
        {"userserver", "a?b", 0, 80, "", ""},
    };
    for (const Case& c : cases) {
        TDevInfo d;
        d.DdnsServer = c.server;
        d.DdnsUser = c.user;
        d.PortMapMode = c.portMap;
        d.HttpPort = c.port;
        EXPECT_EQ(qm::EditorOuterUrl(d), c.editor) << c.server;
        EXPECT_EQ(qm::ChangedOuterUrl(d), c.changed) << c.server;
    }
}

// Binary and CGI offer only modes 1 and 2, so mode 0 leaves no entry selected. When a mode is
// selected, the IP field is hidden only under 0 and editable only under 2.
TEST_F(AdvEditorTest, FillsByFamily) {
    struct Case {
        int family;
        std::uint8_t mode;
        std::vector<int> modes;
        int selected; // -1: no mode selected
        bool nameReadOnly, modeList, ddnsPassword, dataPort, upgrade;
    } cases[] = {
        {qm::dfMoI, 2, {0, 1, 2}, 2, true, false, false, false, true},
        {qm::dfVendorLib, 1, {0, 1, 2}, 1, false, true, true, true, false},
        {qm::dfCtp, 0, {0, 1, 2}, 0, false, true, true, false, true},
        {qm::dfBinary, 2, {1, 2}, 2, false, true, true, false, true},
        {qm::dfBinary, 0, {1, 2}, -1, false, true, true, false, true},
        {qm::dfCgi, 0, {1, 2}, -1, false, true, true, false, true},
        {qm::dfCgi, 1, {1, 2}, 1, false, true, true, false, true},
    };
    TfrmAdv_Main& adv = Open();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << " mode " << int(c.mode));
        // Each camera gets a new MAC, so every case adds a row rather than replacing the last one.
        TAdvEditor& e = Show(adv, Cam(c.family, "M" + std::to_string(n++), "192.168.1.20", c.mode));
        EXPECT_EQ(Modes(e.cmbIPAss), c.modes);
        EXPECT_EQ(e.cmbIPAss->currentIndex() < 0 ? -1 : e.cmbIPAss->currentData().toInt(), c.selected);
        EXPECT_EQ(e.edName->isReadOnly(), c.nameReadOnly);
        EXPECT_EQ(!e.cmbIPAss->isHidden(), c.modeList);
        EXPECT_EQ(!e.edDDnsPwd->isHidden(), c.ddnsPassword);
        EXPECT_EQ(!e.edDataPort->isHidden(), c.dataPort);
        EXPECT_EQ(!e.btnUpgrade->isHidden(), c.upgrade);
        if (c.selected >= 0) {
            EXPECT_EQ(!e.edIP->isHidden(), c.selected != 0);
            EXPECT_EQ(e.edIP->IsReadOnly(), c.selected != 2);
        }
        EXPECT_FALSE(e.btnApply->isEnabled());
    }
}

TEST_F(AdvEditorTest, ShowsTheRecordAndEmptiesWithoutOne) {
    TfrmAdv_Main& adv = Open();
    TDevInfo cam = Cam(qm::dfCtp, "00 11-22", "192.168.1.20");
    cam.HttpPort = 81;
    cam.DdnsPassword = "ddnspw";
    cam.DdnsServer = "user8.domain.com";
    cam.DdnsUser = "abc";
    TAdvEditor& e = Show(adv, cam);
    // The LAN address carries the camera's HttpPort of 81.
    EXPECT_EQ(e.edUrl->text(), "http://192.168.1.20:81");
    EXPECT_EQ(e.lblMac->text(), "00011-22");
    EXPECT_EQ(e.edIP->Text(), "192.168.1.20");
    EXPECT_EQ(e.edVersion->text(), "1.2.3");
    EXPECT_EQ(e.edOuterUrl->text(), "http://abc.domain.com");
    EXPECT_TRUE(e.spbCheckOuterUrl->isEnabled());
    EXPECT_TRUE(e.btnFill->isEnabled());

    // The DDNS password is masked until the user asks to see it.
    EXPECT_EQ(e.edDDnsPwd->text(), "ddnspw");
    EXPECT_EQ(e.edDDnsPwd->echoMode(), QLineEdit::Password);
    e.chkShowDdnsPwd->setChecked(true);
    EXPECT_EQ(e.edDDnsPwd->echoMode(), QLineEdit::Normal);

    // A camera without DDNS data: no Internet address, its buttons off, the password masked again.
    TDevInfo plain = Cam(qm::dfCgi, "B2", "192.168.1.21");
    adv.Discovery().MergeDevice(plain);
    QCoreApplication::processEvents();
    // Selecting another row refills the editor and masks the DDNS password again, even though the
    // box was checked for the previous camera.
    adv.ListView->selectRow(adv.Model().RowOfMac("B2"));
    EXPECT_EQ(e.edUrl->text(), "http://192.168.1.21");
    EXPECT_TRUE(e.edOuterUrl->text().isEmpty());
    EXPECT_FALSE(e.spbCheckOuterUrl->isEnabled());
    EXPECT_FALSE(e.spbOpenOuterUrl->isEnabled());
    EXPECT_EQ(e.edDDnsPwd->echoMode(), QLineEdit::Password);

    adv.Discovery().ClearDevices();
    QCoreApplication::processEvents();
    EXPECT_TRUE(e.edName->text().isEmpty());
    EXPECT_EQ(e.edIP->Text(), "0.0.0.0");
    EXPECT_FALSE(e.btnFill->isEnabled());
    EXPECT_FALSE(e.edName->isEnabled());
    EXPECT_FALSE(e.Apply()); // every button does nothing without a camera
    e.OneKeySet();
    e.Upgrade();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(asked.empty());
}

// Both cameras share the name "cam". The editor must match records by MAC, so only the shown
// camera's DDNS data reaches the outer address.
TEST_F(AdvEditorTest, DdnsChangeOfAnotherCameraWithTheSameNameLeavesTheShownOneAlone) {
    TfrmAdv_Main& adv = Open();
    auto& d = adv.Discovery();
    TDevInfo shown = Cam(qm::dfCgi, "A1", "192.168.1.20");
    TDevInfo twin = Cam(qm::dfCgi, "B1", "192.168.1.30"); // same name "cam"
    d.MergeDevice(twin);
    TAdvEditor& e = Show(adv, shown);
    ASSERT_EQ(e.ShownMac(), "A1");

    twin.DdnsUser = "other";
    twin.DdnsServer = "ddns.example.net";
    d.MergeDevice(twin);
    EXPECT_TRUE(e.edOuterUrl->text().isEmpty());

    shown.DdnsUser = "mine";
    shown.DdnsServer = "ddns.example.net";
    d.MergeDevice(shown);
    EXPECT_EQ(e.edOuterUrl->text(), "http://mine.ddns.example.net");
    EXPECT_TRUE(e.spbOpenOuterUrl->isEnabled());
}

TEST_F(AdvEditorTest, EditsSurviveTheTickAndAReplacedRecordRefills) {
    TfrmAdv_Main& adv = Open();
    TDevInfo cam = Cam(qm::dfCtp, "A1", "192.168.1.20");
    TAdvEditor& e = Show(adv, cam);
    e.edName->setText("porch");
    EXPECT_FALSE(e.btnApply->isEnabled()); // a name alone is no change to send
    e.edPort->setValue(8080);
    EXPECT_TRUE(e.btnApply->isEnabled());

    // A tick followed by the same record must keep the user's edits; only a record that really
    // changed refills them.
    adv.Discovery().Tick();
    adv.Discovery().MergeDevice(cam); // the camera answers again, unchanged
    QCoreApplication::processEvents();
    EXPECT_EQ(e.edPort->value(), 8080);
    EXPECT_TRUE(e.btnApply->isEnabled());

    cam.IP = "192.168.1.44";
    adv.Discovery().MergeDevice(cam);
    QCoreApplication::processEvents();
    EXPECT_EQ(e.edIP->Text(), "192.168.1.44");
    // The port edit is lost and goes back to the record's 80, because the new address refilled the
    // editor.
    EXPECT_EQ(e.edPort->value(), 80);
    EXPECT_FALSE(e.btnApply->isEnabled());
}

// Each case uses a new MAC and clears the boxes, then expects Apply to refuse without asking for
// the account and with the row kept. Host numbers 0, 255 and blank fail silently. The others give
// one warning box, and the conflicts come from the adapter's own address and its gateway.
TEST_F(AdvEditorTest, ApplyRefusesBeforeAskingForTheAccount) {
    struct Case {
        const char* what;
        int family;
        std::uint8_t mode;
        std::function<void(TAdvEditor&)> edit;
        const char* message; // nullptr: nothing is shown
    } cases[] = {
        {"host .0", qm::dfCtp, 2, [](TAdvEditor& e) { e.edIP->SetNumber(3, 0); }, nullptr},
        {"host .255", qm::dfCtp, 2, [](TAdvEditor& e) { e.edIP->SetNumber(3, 255); }, nullptr},
        {"host blank", qm::dfCtp, 2, [](TAdvEditor& e) { e.edIP->SetNumber(3, -1); }, nullptr},
        {"no port", qm::dfCtp, 2, [](TAdvEditor& e) { e.edPort->clear(); }, "IDS_INPUTPORT"},
        {"no mode", qm::dfCgi, 0, [](TAdvEditor&) {}, "IDS_SELECTNETMODE"},
        {"computer's address", qm::dfCtp, 2, [](TAdvEditor& e) { e.edIP->SetText("10.0.0.5"); },
         "IDS_IPCONFLICT"},
        {"gateway's address", qm::dfBinary, 2, [](TAdvEditor& e) { e.edIP->SetText("10.0.0.1"); },
         "IDS_IPCONFLICT"},
    };
    TfrmAdv_Main& adv = Open();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        const std::string mac = "M" + std::to_string(n++);
        TAdvEditor& e = Show(adv, Cam(c.family, mac, "192.168.1.20", c.mode));
        c.edit(e);
        EXPECT_FALSE(e.Apply());
        EXPECT_TRUE(asked.empty());
        EXPECT_NE(adv.Discovery().FindByMac(mac), nullptr);
        if (!c.message) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, qm::Tr(c.message));
            EXPECT_EQ(boxes[0].style, qm::mbIconWarning);
        }
    }
}

TEST_F(AdvEditorTest, ApplySendsWithTheTypedAccountThenDropsTheRow) {
    UdpCamera udp;
    TfrmAdv_Main& adv = Open(udp.sock.LocalPort());

    // Cancelled account dialog: nothing is sent and the row stays.
    TAdvEditor& e = Show(adv, Cam(qm::dfCtp, "C1", "192.168.1.20"));
    // With account unset, the dialog is cancelled; the family's default account is still offered
    // first.
    EXPECT_FALSE(e.Apply());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].family, qm::dfCtp);
    EXPECT_EQ(asked[0].user, "admin");
    EXPECT_EQ(asked[0].password, "tulve");
    EXPECT_NE(adv.Discovery().FindByMac("C1"), nullptr);

    // The typed account has blanks around it, and the datagram must carry the password trimmed.
    account = std::make_pair(QString(" admin "), QString(" s3cret "));
    e.edIP->SetText("192.168.1.77");
    ASSERT_TRUE(e.Apply());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !e.Applying(); }, 10000));
    // Next skips the manager's searches, which reach the same port, and keeps only the setip
    // command.
    std::string setip = udp.Next([](const std::string& d) { return d.rfind("CMD setip", 0) == 0; });
    EXPECT_NE(setip.find("192.168.1.77"), std::string::npos);
    EXPECT_NE(setip.find("-pswd s3cret"), std::string::npos); // trimmed
    EXPECT_NE(setip.find("208.67.222.222"), std::string::npos);
    // A camera that took its new address leaves the list until it answers again.
    EXPECT_EQ(adv.Discovery().FindByMac("C1"), nullptr);

    asked.clear();
    TAdvEditor& m = Show(adv, Cam(qm::dfMoI, "001122334455", "192.168.1.21"));
    m.edIP->SetText("192.168.1.78");
    ASSERT_TRUE(m.Apply());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.Applying(); }, 10000));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].password, "");
    std::string moi =
        udp.Next([](const std::string& d) { return d.size() == 84 && d.rfind("MO_I", 0) == 0; });
    ASSERT_EQ(moi.size(), 84u);
    EXPECT_EQ(moi.substr(66, 4), std::string("\xC0\xA8\x01\x4E", 4)); // 192.168.1.78
    EXPECT_EQ(adv.Discovery().FindByMac("001122334455"), nullptr);
}

TEST_F(AdvEditorTest, MacAndAddressesShowInOneReadableForm) {
    TfrmAdv_Main& adv = Open();
    TDevInfo cam = Cam(qm::dfMoI, "001a2b3c4d5e", "192.168.1.21");
    cam.Name = "A camera with a name longer than its column";
    TAdvEditor& e = Show(adv, cam);
    EXPECT_EQ(e.lblMac->text(), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(e.edUrl->cursorPosition(), 0); // the scheme and host show, not the tail
    EXPECT_EQ(e.edUrl->toolTip(), e.edUrl->text());
    const int row = adv.Model().RowOfMac("001a2b3c4d5e");
    EXPECT_EQ(adv.Model().data(adv.Model().index(row, 1), Qt::ToolTipRole).toString(),
              QString::fromStdString(cam.Name));
}

TEST_F(AdvEditorTest, ApplySelectsTheCameraAgainAndSaysHowItWent) {
    UdpCamera udp;
    TfrmAdv_Main& adv = Open(udp.sock.LocalPort());
    account = std::make_pair(QString("admin"), QString("pw"));
    // O1 is another camera in the list, there to show that the editor does not fall back to it
    // while C1 restarts.
    adv.Discovery().MergeDevice(Cam(qm::dfCtp, "O1", "192.168.1.10"));
    TAdvEditor& e = Show(adv, Cam(qm::dfCtp, "C1", "192.168.1.20"));
    e.edIP->SetText("192.168.1.77");
    ASSERT_TRUE(e.Apply());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !e.Applying(); }, 10000));
    // A short wait lets any late change of selection settle before the test checks that nothing is
    // selected.
    QTest::qWait(50);
    // While it restarts, no other camera takes its place in the editor.
    EXPECT_EQ(adv.SelectedDevice(), nullptr);
    EXPECT_TRUE(boxes.empty());
    // C1 answering at its new address selects it again and brings the done box with that address.
    adv.Discovery().MergeDevice(Cam(qm::dfCtp, "C1", "192.168.1.77"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
    ASSERT_NE(adv.SelectedDevice(), nullptr);
    EXPECT_EQ(adv.SelectedDevice()->Mac, "C1");
    EXPECT_EQ(boxes.back().text, qm::Tr("IDS_SET_DONE").replace("%s", "192.168.1.77"));
    EXPECT_EQ(boxes.back().style, qm::mbIconInformation);

    // Not found again in time: said so, with the address it was given.
    boxes.clear();
    // Only 100 ms to answer again, which the camera never does here.
    e.awaitMs = 100;
    e.edIP->SetText("192.168.1.78");
    ASSERT_TRUE(e.Apply());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
    EXPECT_EQ(boxes.back().text, qm::Tr("IDS_SET_NOTBACK").replace("%s", "192.168.1.78"));

    // A camera that cannot be reached keeps its row, and the box says why, as an error.
    boxes.clear();
    TDevInfo cgi = Cam(qm::dfCgi, "G1", "127.0.0.1");
    // Nothing listens on port 1, so the CGI family's request fails and the row stays.
    cgi.HttpPort = 1; // nothing listens there
    TAdvEditor& g = Show(adv, cgi);
    g.edIP->SetText("127.0.0.2");
    ASSERT_TRUE(g.Apply());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 10000));
    EXPECT_EQ(boxes.back().text, qm::Tr("IDS_SET_NOANSWER"));
    EXPECT_EQ(boxes.back().style, qm::mbIconError);
    EXPECT_NE(adv.Discovery().FindByMac("G1"), nullptr);
}

TEST_F(AdvEditorTest, OneKeySetFitsTheCameraIntoTheComputersNetwork) {
    TfrmAdv_Main& adv = Open();
    TAdvEditor& e = Show(adv, Cam(qm::dfCtp, "A1", "192.168.1.126"));
    e.OneKeySet(); // the account dialog is cancelled: the values stay in the editor
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, qm::Tr("IDS_AUTOCONFIGIPCAM"));
    EXPECT_EQ(e.edIP->Text(), "10.0.0.126");
    EXPECT_EQ(e.edPort->value(), 82);
    EXPECT_EQ(e.edDataPort->value(), 555);
    EXPECT_EQ(e.edSubMask->Text(), "255.255.255.0");
    EXPECT_EQ(e.edGateway->Text(), "10.0.0.1");
    EXPECT_EQ(asked.size(), 1u); // it went on to apply

    // The camera's own host number is the computer's, the gateway's or another camera's: another is taken.
    adv.Discovery().MergeDevice(Cam(qm::dfCgi, "Z9", "10.0.0.9"));
    for (const char* ip : {"192.168.1.5", "192.168.1.1", "192.168.1.9"}) {
        SCOPED_TRACE(ip);
        TAdvEditor& c = Show(adv, Cam(qm::dfCtp, std::string("K") + ip, ip));
        c.OneKeySet();
        EXPECT_EQ(c.edIP->Text().section('.', 0, 2), "10.0.0");
        for (int taken : {5, 1, 9, 0, 255})
            EXPECT_NE(c.edIP->Number(3), taken);
    }

    // Not static: only the notice; No: nothing changes.
    boxes.clear();
    asked.clear();
    // Mode 1 is no fixed address, so OneKeySet only shows the notice. After that, a No answer
    // leaves the address as it was and never asks for an account.
    TAdvEditor& dhcp = Show(adv, Cam(qm::dfCtp, "D1", "192.168.1.50", 1));
    dhcp.OneKeySet();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, qm::Tr("IDS_NOFIXIP"));
    answer = qm::idNo;
    TAdvEditor& no = Show(adv, Cam(qm::dfCtp, "N1", "192.168.1.51"));
    no.OneKeySet();
    EXPECT_EQ(no.edIP->Text(), "192.168.1.51");
    EXPECT_TRUE(asked.empty());
}

// The test service answers getremote.asp with the registration text and any other path with the
// account text. A leading 1 means registered. A 0 with IDS_SERVER_OFFLINE leads to a second
// request, checkauth.asp, whose answer picks the key. Unknown answers give IDS_UNKNOWERR, with the
// text after a leading 0 as detail, or the whole text otherwise.
TEST(CheckOuterAccount, EveryAnswerOfTheService) {
    struct Case {
        std::string registration, account;
        const char* key;
        QString detail;
    } cases[] = {
        {"1203.0.113.5:81", "", "IDS_CHECKNORM", ""},
        {"0IDS_SERVER_NOID", "", "IDS_NOID", ""},
        {"0IDS_SERVER_OFFLINE", "1", "IDS_NOREG", ""},
        {"0IDS_SERVER_OFFLINE", "0ERRIDS_SERVER_NOID", "IDS_NOID", ""},
        {"0IDS_SERVER_OFFLINE", "0ERRIDS_SERVER_NOAUTH", "IDS_ERRPWD", ""},
        {"0IDS_SERVER_OFFLINE", "0ERRSOMETHING", "IDS_UNKNOWERR", "ERRSOMETHING"},
        {"0WHAT", "", "IDS_UNKNOWERR", "WHAT"},
        {"xyz", "", "IDS_UNKNOWERR", "xyz"},
        {"", "", "IDS_UNKNOWERR", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registration + " / " + c.account);
        qm::test::HttpTestServer service([&](const qm::test::SeenRequest& r) {
            qm::test::Reply reply;
            reply.body = r.Path() == "/func/getremote.asp" ? c.registration : c.account;
            return reply;
        });
        qm::ddns::TDdnsService svc("127.0.0.1", service.Port(), 3000);
        qm::TOuterCheck result = qm::CheckOuterAccount(svc, "abc", "p&w d");
        EXPECT_STREQ(result.key, c.key);
        EXPECT_EQ(result.detail, c.detail);
        auto seen = service.Requests();
        ASSERT_GE(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, "/func/getremote.asp?id=abc");
        if (!c.account.empty()) {
            ASSERT_EQ(seen.size(), 2u);
            // The password "p&w d" must arrive URL-encoded.
            EXPECT_EQ(seen[1].target, "/api/checkauth.asp?id=abc&pwd=p%26w%20d");
        }
    }

    std::uint16_t closed;
    {
        // The server is destroyed at the end of the block, so nothing listens on its port and the
        // check reports that it cannot connect.
        qm::test::HttpTestServer gone(qm::test::canned::Always({}));
        closed = gone.Port();
    }
    EXPECT_STREQ(qm::CheckOuterAccount(qm::ddns::TDdnsService("127.0.0.1", closed, 3000), "abc", "pw").key,
                 "IDS_CANNOTCONNECTSERVER");
}

TEST_F(AdvEditorTest, CheckAsksTheServiceOfTheShownAddress) {
    qm::test::HttpTestServer service(
        qm::test::canned::Always(qm::test::canned::Status(200, "0IDS_SERVER_NOID")));
    TfrmAdv_Main& adv = Open();
    TDevInfo cam = Cam(qm::dfCgi, "A1", "192.168.1.20");
    cam.DdnsUser = "abc";
    cam.DdnsServer = "user8.example.test";
    cam.PortMapMode = 1;
    cam.HttpPort = 81;
    TAdvEditor& e = Show(adv, cam);
    ASSERT_EQ(e.edOuterUrl->text(), "http://abc.example.test:81");
    std::vector<std::string> hosts;
    // The hook records the host asked for and points the check at the local service.
    e.ddnsService = [&](const std::string& host) {
        hosts.push_back(host);
        return qm::ddns::TDdnsService("127.0.0.1", service.Port(), 3000);
    };
    e.CheckOuterUrl();
    EXPECT_EQ(hosts, std::vector<std::string>{"user.example.test"}); // the port is no part of the host
    EXPECT_TRUE(boxes.empty()); // the answer comes later; a second press meanwhile starts nothing
    // A second press while the first check is pending sends nothing: the service sees one request
    // and one box appears.
    e.CheckOuterUrl();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(service.RequestCount(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, qm::Tr("IDS_NOID"));
    EXPECT_EQ(boxes[0].caption, qm::Tr("IDS_INFORMATION"));
    EXPECT_EQ(boxes[0].style, qm::mbIconInformation);
}

// The service reads the request and never answers, and the check's timeout is 30 s. Destroying the
// windows must end the check within 3 s, and no box may follow.
TEST_F(AdvEditorTest, ClosingTheWindowEndsAnOuterCheckAtOnce) {
    qm::test::Reply silent;
    silent.kind = qm::test::Reply::Kind::Silence;
    qm::test::HttpTestServer service(qm::test::canned::Always(silent));
    TfrmAdv_Main& adv = Open();
    TDevInfo cam = Cam(qm::dfCgi, "A1", "192.168.1.20");
    cam.DdnsUser = "abc";
    cam.DdnsServer = "user8.example.test";
    TAdvEditor& e = Show(adv, cam);
    e.ddnsService = [&](const std::string&) {
        return qm::ddns::TDdnsService("127.0.0.1", service.Port(), 30000);
    };
    e.CheckOuterUrl();
    ASSERT_TRUE(service.WaitForRequests(1, std::chrono::seconds(5)));
    const auto start = std::chrono::steady_clock::now();
    windows.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)); // not the service's 30 s
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AdvEditorTest, OpenPortMappingAndUpgradeButtons) {
    TfrmAdv_Main& adv = Open();
    // A binary-family camera: the LAN address opens through the hook, the empty outer address
    // opens nothing, and port mapping goes to the camera's gateway for the HTTP port and the data
    // port.
    TAdvEditor& e = Show(adv, Cam(qm::dfBinary, "B1", "192.168.1.20"));
    e.OpenLanUrl();
    e.OpenOuterUrl(); // empty: opens nothing
    EXPECT_EQ(opened, std::vector<QString>{"http://192.168.1.20"});

    QString router;
    std::vector<qm::TWantedPort> ports;
    e.runPortMapping = [&](const QString& ip, const std::vector<qm::TWantedPort>& p) {
        router = ip, ports = p;
    };
    e.SetPortMapping();
    EXPECT_EQ(router, "192.168.1.1");
    ASSERT_EQ(ports.size(), 2u); // the binary family's data port too
    EXPECT_EQ(ports[0].port, "80");
    EXPECT_EQ(ports[1].port, "9000");
    EXPECT_EQ(ports[1].ip, "192.168.1.20");
    EXPECT_EQ(ports[1].protocol, "TCP");

    // The upgrade: account first, the tick rests while the dialog runs and resumes in every outcome.
    auto& d = adv.Discovery();
    std::vector<qm::TUpgradeRequest> runs;
    bool tickRested = false;
    int outcome = 0; // 0 failed, 1 upgraded, 2 throws
    // The hook ticks the discovery and checks that the counter did not move and the upgrade button
    // is off while it runs. outcome picks failure, success or an exception.
    e.runUpgrade = [&](const qm::TUpgradeRequest& r) {
        runs.push_back(r);
        const int before = d.TickCounter();
        d.Tick();
        tickRested = d.TickCounter() == before && !e.btnUpgrade->isEnabled();
        if (outcome == 2) throw std::runtime_error("socket");
        return outcome == 1;
    };
    e.Upgrade(); // account dialog cancelled
    EXPECT_TRUE(runs.empty());

    account = std::make_pair(QString("admin"), QString(" pw "));
    // For each outcome, the exception included, the tick must run again and the button must come
    // back. Only an upgraded camera leaves the list, and the typed password arrives trimmed.
    for (outcome = 0; outcome < 3; ++outcome) {
        SCOPED_TRACE(outcome);
        TAdvEditor& c = Show(adv, Cam(qm::dfCtp, "U" + std::to_string(outcome), "192.168.1.40"));
        runs.clear();
        tickRested = false;
        if (outcome == 2)
            EXPECT_THROW(c.Upgrade(), std::runtime_error);
        else
            c.Upgrade();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].family, qm::dfCtp);
        EXPECT_EQ(runs[0].host, "192.168.1.40");
        EXPECT_EQ(runs[0].password, "pw");
        EXPECT_TRUE(tickRested);
        const int before = d.TickCounter();
        d.Tick();
        EXPECT_EQ(d.TickCounter(), before + 1);
        EXPECT_TRUE(c.btnUpgrade->isEnabled());
        EXPECT_EQ(d.FindByMac("U" + std::to_string(outcome)) == nullptr, outcome == 1);
    }
    EXPECT_EQ(asked.back().password, "tulve"); // the CTP family's default account is offered
}
