// The wizard's road through IP settings, Wi-Fi and the DDNS check, in the lab, for one simulated
// camera of each family: the real main window (offscreen) with the real discovery manager, the
// cameras of qm-camsim in the camera namespace (each at a factory address outside the computer's
// network, restarting 2 s after a change), and qm-ddns behind the lab router.
//
// Arguments: the DDNS service's account file (the lab's qm-ddns reads it for every request, so the
// test writes the accounts it needs once it knows the cameras' DDNS users) and the folder of the
// lab's download server (the test puts the router catalogue and the UPnP plug-in there). Needs QM_SIM_CONTROL
// and QM_CAMSIM (set by qm-lab run).

#include "LabWindow.h"
#include "advanced/AdvMain.h"
#include "discovery/DiscoveryManager.h"
#include "protocols/HandOver.h"
#include "router/PluginFile.h"
#include "router/ui/PortForwardDialog.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"
#include "wizard/ChkDdns.h"
#include "wizard/Completion.h"
#include "wizard/Countdown.h"
#include "wizard/PortForward.h"
#include "wizard/SetIP.h"
#include "wizard/SetWifi.h"
#include "wizard/WizardPages.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace qmlab;
using qm::TDevInfo;

std::string g_accounts; // the lab DDNS service's account file
std::string g_www;      // the folder the lab's download server serves

struct Family {
    int family;
    const char* name;
};

class LabWizard : public LabWindowTest {
  protected:
    void SetUp() override {
        if (!MakeWindow("qm-labwizard")) GTEST_SKIP() << "needs the lab (qm-lab run)";
        qm::RegisterWizardPages(*window);
        window->RegisterPage("TfrmAdv_Main",
                             [](qm::TfrmMain* m) { return new qm::TfrmAdv_Main(m, qm::TDiscoveryConfig{}); });
        ASSERT_TRUE(window->Initialize());
        window->show();
        ASSERT_TRUE(WaitFor([&] { return !window->ComputerIP.isEmpty(); }, 3000))
            << "no adapter in the PC namespace";
    }

    const TDevInfo* Found(const std::string& mac) { return FindListed(window->Discovery(), mac); }

    void Pick(const std::string& mac) { qmlab::Pick(*window, mac); }
};

// One key set: every family's camera takes the derived address, restarts there, is found again by
// its MAC and its web page answers. The time beyond the page's fixed waits is printed.
TEST_F(LabWizard, OneKeySetMovesEveryFamilyIntoTheComputersNetwork) {
    for (const Family f : {Family{qm::dfCtp, "ctp"}, Family{qm::dfMoI, "moi"}, Family{qm::dfBinary, "binary"},
                           Family{qm::dfCgi, "cgi"}}) {
        SCOPED_TRACE(f.name);
        const std::string mac = CameraOf(f.name);
        ASSERT_FALSE(mac.empty()) << Sim("list");
        ASSERT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 5000));
        const std::string before = Found(mac)->IP;
        ASSERT_FALSE(before.starts_with("192.168.77.")) << "the camera should start outside the network";
        Pick(mac);

        window->ShowPage("TfrmEsy_DevList"); // the wizard comes to the page from the camera list
        QElapsedTimer clock;
        clock.start();
        window->ShowPage("TfrmEsy_SetIP");
        auto& page = *static_cast<qm::TfrmEsy_SetIP*>(window->Page("TfrmEsy_SetIP"));
        page.settleMs = 2500; // the simulator restarts after 2 s
        page.searchMs = 20000;
        qint64 found = -1; // when the camera was found at its new address (the web check begins)
        ASSERT_TRUE(WaitFor(
            [&] {
                if (found < 0 && page.GetState() == qm::TfrmEsy_SetIP::State::Checking)
                    found = clock.elapsed();
                return page.GetState() == qm::TfrmEsy_SetIP::State::Done;
            },
            30000))
            << page.lblChecking->text().toStdString();
        const qint64 elapsed = clock.elapsed();
        EXPECT_TRUE(page.lblOK->isVisible()) << page.lblChecking->text().toStdString();
        EXPECT_EQ(page.lblOK->text().toStdString(), qm::Tr("IDS_CANVISIT").toStdString());

        Shot(*window, std::string(f.name) + "-1-setip");
        const std::string now = Show(mac)["ip"];
        EXPECT_TRUE(now.starts_with("192.168.77.")) << now;
        EXPECT_NE(now, "192.168.77.1");
        EXPECT_NE(now, "192.168.77.2");
        EXPECT_EQ(window->SelIP.toStdString(), now);
        EXPECT_EQ(Found(mac)->IP, now);
        EXPECT_FALSE(window->Configuring);
        // Fixed waits: the page's 100 ms start, the settle pause, and for binary cameras the 3 s the
        // check gives their web server; the rest is this program's (and the search cadence's).
        const qint64 fixed = 100 + page.settleMs + (f.family == qm::dfBinary ? 3000 : 0);
        std::printf(
            "[ measure ] one key set %-6s %s -> %s: %lld ms, found after %lld ms, beyond the fixed waits "
            "%lld ms\n",
            f.name, before.c_str(), now.c_str(), static_cast<long long>(elapsed),
            static_cast<long long>(found), static_cast<long long>(elapsed - fixed));
    }
}

// Wi-Fi: the page scans through each family's own requests, the user picks the simulator's
// "HomeNet" and types a key; the camera ends joined to it with that key.
TEST_F(LabWizard, WifiJoinsTheChosenNetworkForEveryFamily) {
    for (const Family f : {Family{qm::dfCtp, "ctp"}, Family{qm::dfMoI, "moi"}, Family{qm::dfBinary, "binary"},
                           Family{qm::dfCgi, "cgi"}}) {
        SCOPED_TRACE(f.name);
        const std::string mac = CameraOf(f.name);
        ASSERT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 5000));
        // Into the computer's network first: the wizard reaches a camera's web page only there.
        auto& setIp = RunSetIp(*window, mac);
        ASSERT_EQ(setIp.GetState(), qm::TfrmEsy_SetIP::State::Done);
        ASSERT_TRUE(setIp.lblOK->isVisible()) << setIp.lblChecking->text().toStdString();

        window->ShowPage("TfrmEsy_SetWIFI");
        auto& page = *static_cast<qm::TfrmEsy_SetWIFI*>(window->Page("TfrmEsy_SetWIFI"));
        const int showings = page.ShowingsDone(); // the showing's scan and load run once it is on screen
        std::vector<QString> boxes;
        page.showMessage = [&](const QString& text, const QString&, int) {
            boxes.push_back(text);
            return text == qm::Tr("IDS_WIFI_ASKUNPLUGGED") ? qm::idYes : qm::idNo;
        };
        int waits = 0;
        page.restartWait = [&](int, const QString& waitMac, const QString&, const QString&) {
            ++waits;
            EXPECT_EQ(waitMac, window->SelMac);
            // The camera restarts; it is back once the simulator has it answering again.
            WaitFor([&] { return Show(mac)["wifi"] == "1"; }, 10000);
            return static_cast<int>(qm::TfrmCountdown::crFound);
        };
        ASSERT_TRUE(
            WaitFor([&] { return page.ShowingsDone() > showings && !page.Networks().empty(); }, 20000));
        int home = -1;
        for (std::size_t i = 0; i < page.Networks().size(); ++i)
            if (page.Networks()[i].SSID == "HomeNet") home = static_cast<int>(i);
        ASSERT_GE(home, 0);
        page.SelectNetwork(home);
        if (page.chkUseWiFi->isVisible()) page.chkUseWiFi->setChecked(true); // "Using Wireless Lan"
        page.edtShareKey->setText("labsecret1");
        Shot(*window, std::string(f.name) + "-2-wifi-form");
        page.Apply();
        // The write runs on a worker; the restart wait follows once the camera took it.
        ASSERT_TRUE(WaitFor(
            [&] {
                return waits > 0 && page.GetState() == qm::TfrmEsy_SetWIFI::State::Idle &&
                       page.lblOK->isVisible();
            },
            20000));
        EXPECT_EQ(page.lblOK->text(), qm::Tr("IDS_SETWIFIOK"));
        Shot(*window, std::string(f.name) + "-3-wifi-done");
        for (const QString& b : boxes)
            EXPECT_EQ(b, qm::Tr("IDS_WIFI_ASKUNPLUGGED")) << b.toStdString();

        auto state = Show(mac);
        EXPECT_EQ(state["wifi"], "1");
        EXPECT_EQ(state["ssid"], "HomeNet");
        EXPECT_EQ(state["psk"], "labsecret1");
    }
}

// DDNS: a registered account shows success, an unknown one and an offline one say so.
TEST_F(LabWizard, DdnsCheckTellsTheServicesAnswerTruthfully) {
    ASSERT_FALSE(g_accounts.empty());
    struct Case {
        Family f;
        const char* account; // how the service knows the camera's DDNS user
        qm::TfrmEsy_ChkDDNS::State state;
        const char* line; // a log line that must be there
    };
    const Case cases[] = {
        {{qm::dfCgi, "cgi"}, "online", qm::TfrmEsy_ChkDDNS::State::Succeeded, "IDS_CHECKDDNS2_SUCC"},
        {{qm::dfMoI, "moi"}, "none", qm::TfrmEsy_ChkDDNS::State::Failed, "IDS_NOID"},
        {{qm::dfBinary, "binary"}, "offline", qm::TfrmEsy_ChkDDNS::State::Failed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f.name);
        const std::string mac = CameraOf(c.f.name);
        ASSERT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 5000));
        auto cam = Show(mac);
        {
            std::ofstream accounts(g_accounts, std::ios::trunc);
            if (std::string(c.account) != "none")
                accounts << cam["ddnsuser"] << " " << cam["ddnspswd"] << " " << c.account
                         << " 203.0.113.1:8080\n";
        }
        Pick(mac);
        window->ShowPage("TfrmEsy_DevList");
        window->ShowPage("TfrmEsy_ChkDDNS");
        auto& page = *static_cast<qm::TfrmEsy_ChkDDNS*>(window->Page("TfrmEsy_ChkDDNS"));
        ASSERT_TRUE(WaitFor([&] { return page.GetState() == c.state; }, 30000))
            << page.LogLines().join(" | ").toStdString();
        if (c.line) {
            bool seen = false;
            for (const QString& l : page.LogLines())
                seen = seen || l.contains(qm::Tr(c.line).trimmed());
            EXPECT_TRUE(seen) << page.LogLines().join(" | ").toStdString();
        }
        Shot(*window, std::string(c.f.name) + "-4-ddns-" + c.account);
        std::printf("[ log ] %s (%s): %s\n", c.f.name, c.account,
                    page.LogLines().join(" | ").toStdString().c_str());
    }
}

// Port forwarding: while the router forwards nothing the service cannot reach the camera; the
// port-mapping dialog fetches the router catalogue and the UPnP plug-in from the download server,
// writes the camera's mapping into the lab router's miniupnpd, and the check then passes. The
// completion page shows both addresses.
TEST_F(LabWizard, PortMappingThroughTheRouterMakesTheCameraReachable) {
    ASSERT_FALSE(g_www.empty());
    fs::create_directories(fs::path(g_www) / "router");
    std::string plugin;
    {
        std::ifstream in(QM_UPNP_IGD_PATH, std::ios::binary);
        plugin.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_FALSE(plugin.empty());
    {
        std::ofstream list(fs::path(g_www) / "router" / "router.txt", std::ios::binary | std::ios::trunc);
        list << "[Router]\r\nCount=1\r\n[ROUTER]\r\nRenName1=UPnP IGD router\r\nrpath1=upnp_igd.so\r\n"
                "Version1=1.0.0.1\r\nsha2561="
             << qm::router::Sha256Hex(plugin) << "\r\n";
    }
    // The download server first offers a tampered copy: one changed byte.
    const auto publish = [&](std::string bytes) {
        std::ofstream(fs::path(g_www) / "router" / "upnp_igd.so", std::ios::binary | std::ios::trunc)
            << bytes;
    };
    std::string tampered = plugin;
    tampered[tampered.size() / 2] ^= 0x01;
    publish(tampered);

    const std::string mac = CameraOf("cgi");
    ASSERT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 5000));
    auto cam = Show(mac);
    {
        // The service sees the camera's public address as the router's WAN address and its port.
        std::ofstream accounts(g_accounts, std::ios::trunc);
        accounts << cam["ddnsuser"] << " " << cam["ddnspswd"] << " online 203.0.113.1:" << cam["http"]
                 << "\n";
    }
    Pick(mac);
    window->ShowPage("TfrmEsy_DevList");
    window->ShowPage("TfrmEsy_PortForward");
    auto& page = *static_cast<qm::TfrmEsy_PortForward*>(window->Page("TfrmEsy_PortForward"));
    EXPECT_EQ(page.edRouterIP->text(), "192.168.77.1");

    std::vector<std::string> boxes;
    page.runPortMapping = [&](const QString& routerIp,
                              const std::vector<qm::router::TWantedMapping>& wanted) {
        qm::TfrmPortForward dialog(window.get(), [&](const char* key, const char*, int) {
            boxes.push_back(key);
            return std::string(key) == "IDS_DOWNLOAD_INFO" ? qm::idYes : qm::idOk;
        });
        dialog.RouterIP = routerIp;
        for (const auto& w : wanted)
            EXPECT_TRUE(dialog.AddWantedMapping(QString::fromStdString(w.ip), QString::fromStdString(w.port),
                                                QString::fromStdString(w.protocol)));
        // Each exchange runs off the window's thread; the dialog is busy until it ended.
        const auto settled = [&dialog] { return WaitFor([&dialog] { return !dialog.Busy(); }, 30000); };
        EXPECT_TRUE(settled());
        dialog.hostOptions.hostPath = QM_PLUGIN_HOST; // the plug-in host runs the plug-in
        EXPECT_EQ(dialog.Routers().size(), 1u);       // the catalogue came from the download server
        dialog.OnNewVersionClicked();                 // no plug-in yet: offered, the tampered copy refused
        EXPECT_TRUE(settled());
        EXPECT_FALSE(fs::exists(fs::path(dialog.RouterDir()) / "upnp_igd.so"));
        publish(plugin);
        dialog.OnNewVersionClicked(); // offered again, downloaded
        EXPECT_TRUE(settled());
        EXPECT_TRUE(fs::exists(fs::path(dialog.RouterDir()) / "upnp_igd.so"));
        Shot(dialog, "portmap-dialog");
        dialog.OnOkClicked();
        EXPECT_TRUE(settled());
        return dialog.result() == QDialog::Accepted;
    };

    ASSERT_TRUE(WaitFor([&] { return page.GetState() == qm::TfrmEsy_PortForward::State::Failed; }, 30000))
        << page.LogLines().join(" | ").toStdString();
    EXPECT_TRUE(page.LogLines().join("\n").contains(qm::Tr("IDS_CHECKFAIL_NOTCONNECTDEV").trimmed()))
        << page.LogLines().join(" | ").toStdString();
    Shot(*window, "cgi-5-portforward-failed");

    page.BitBtn1->click();
    EXPECT_EQ(boxes, (std::vector<std::string>{"IDS_DOWNLOAD_INFO", "IDS_DOWNLOAD_DIGEST",
                                               "IDS_DOWNLOAD_INFO", "IDS_PORTFORWARD_OK"}));
    ASSERT_TRUE(WaitFor([&] { return page.GetState() == qm::TfrmEsy_PortForward::State::Succeeded; }, 30000))
        << page.LogLines().join(" | ").toStdString();
    Shot(*window, "cgi-6-portforward-passed");

    EXPECT_TRUE(page.GoNext());
    auto& done = *static_cast<qm::TfrmEsy_SelAccess*>(window->Page("TfrmEsy_SelAccess"));
    EXPECT_EQ(done.edLanUrl->text().toStdString(), "http://" + cam["ip"] + ":" + cam["http"]);
    // The DDNS user under the service's domain (the server's name from its first ".").
    EXPECT_EQ(done.edOuterUrl->text(), qm::TfrmMain::CameraDdnsUrl(*Found(mac)));
    EXPECT_TRUE(done.edOuterUrl->text().startsWith(
        QString::fromStdString("http://" + cam["ddnsuser"] + ".camsim.test")));
    Shot(*window, "cgi-7-completion");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) g_accounts = argv[1];
    if (argc > 2) g_www = argv[2];
    return RUN_ALL_TESTS();
}
