// The program on the LANs users have, in the lab's topologies (qm-lab --topology, --firewall,
// --clutter): the real main window (offscreen) with the advanced window, its discovery manager and
// the wizard's IP settings page, against simulated cameras of every family.
//
// Each ctest entry runs a subset of these tests in one topology; a test that does not belong to the
// topology it finds (QM_LAB_TOPOLOGY) skips. Tests that change the PC namespace (its firewall, an
// adapter's address) need root and skip without it.

#include "LabWindow.h"
#include "advanced/AdvMain.h"
#include "advanced/DeviceListModel.h"
#include "discovery/DiscoveryManager.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"
#include "wizard/DevList.h"
#include "wizard/SetIP.h"
#include "wizard/WizardPages.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sstream>
#include <string>

namespace {

using namespace qmlab;
using qm::TDevInfo;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Whether ip lies in the lab's camera network ("192.168.77.0/24").
bool InCameraNetwork(const std::string& ip) {
    const std::string net = Env("QM_LAB_CAM_NET");
    const auto slash = net.find('/');
    in_addr a{}, n{};
    if (slash == std::string::npos || inet_pton(AF_INET, ip.c_str(), &a) != 1 ||
        inet_pton(AF_INET, net.substr(0, slash).c_str(), &n) != 1)
        return false;
    const int bits = std::stoi(net.substr(slash + 1));
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (ntohl(a.s_addr) & mask) == (ntohl(n.s_addr) & mask);
}

// Runs a command of the lab's tools in this (the PC) namespace; its exit status.
int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class LabLans : public LabWindowTest {
  protected:
    void SetUp() override {
        if (!MakeWindow("qm-lablans")) GTEST_SKIP() << "needs the lab (qm-lab run)";
        topology = Env("QM_LAB_TOPOLOGY");
        camIf = if_nametoindex(Env("QM_LAB_CAM_IF").c_str());
        ASSERT_NE(camIf, 0u) << "no adapter " << Env("QM_LAB_CAM_IF");
    }
    // The program as it starts: wizard pages and the advanced window with the real discovery.
    void Start() {
        qm::RegisterWizardPages(*window);
        window->RegisterPage("TfrmAdv_Main", [](qm::TfrmMain* m) {
            qm::TDiscoveryConfig config;
            config.vendorLibrary = QM_VENDORLIB_PATH;
            return new qm::TfrmAdv_Main(m, config);
        });
        ASSERT_TRUE(window->Initialize());
        window->show();
        adv = static_cast<qm::TfrmAdv_Main*>(window->Page("TfrmAdv_Main"));
        ASSERT_NE(adv, nullptr);
    }
    bool Firewalled() const { return Env("QM_LAB_FIREWALL") == "1"; }
    const TDevInfo* Found(const std::string& mac) { return FindListed(window->Discovery(), mac); }

    std::string topology;
    unsigned camIf = 0;
    qm::TfrmAdv_Main* adv = nullptr;
};

// Every camera of the four wizard families is listed with the adapter towards the cameras, whichever
// adapter carries the default route; picking one in the advanced window selects that adapter; the
// one-key set moves it into that adapter's network (never the Wi-Fi one) and finds it again by its MAC.
TEST_F(LabLans, OneKeySetFitsEachFamilysCameraIntoTheNetworkOfItsAdapter) {
    if (Firewalled()) GTEST_SKIP() << "nothing is found behind the firewall";
    Start();
    // "Find" searches the vendor library's family too: every simulated camera is listed.
    adv->Find();
    std::stringstream listed(Sim("list"));
    std::string entry;
    while (listed >> entry) {
        if (entry.find('/') == std::string::npos) continue;
        const std::string mac = entry.substr(entry.find('/') + 1, 17);
        EXPECT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 5000))
            << entry << " not found in " << topology;
    }
    for (const char* family : {"ctp", "moi", "binary", "cgi"}) {
        SCOPED_TRACE(family);
        const std::string mac = CameraOf(family);
        ASSERT_FALSE(mac.empty()) << Sim("list");
        ASSERT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 5000)) << "not found in " << topology;
        EXPECT_EQ(Found(mac)->AdapterIndex, camIf);

        // The advanced window's selector follows the selected camera to its adapter.
        window->ShowPage("TfrmAdv_Main");
        const int row = adv->Model().RowOfMac(QString::fromStdString(Found(mac)->Mac));
        ASSERT_GE(row, 0);
        adv->ListView->selectRow(row);
        ASSERT_GE(adv->cmbCards->currentIndex(), 0);
        EXPECT_EQ(adv->Adapters()[adv->cmbCards->currentIndex()].Index, camIf)
            << adv->cmbCards->currentText().toStdString();
        EXPECT_TRUE(InCameraNetwork(adv->edCurIP->text().toStdString()))
            << adv->edCurIP->text().toStdString();
        // Another adapter chosen by hand; the wizard still fits the camera into its own adapter's network.
        if (adv->cmbCards->count() > 1)
            adv->cmbCards->setCurrentIndex(adv->cmbCards->currentIndex() == 0 ? 1 : 0);

        const std::string before = Found(mac)->IP;
        qm::TfrmEsy_SetIP& page = RunSetIp(*window, mac);
        ASSERT_EQ(page.GetState(), qm::TfrmEsy_SetIP::State::Done) << page.lblChecking->text().toStdString();
        EXPECT_TRUE(page.lblOK->isVisible()) << page.lblChecking->text().toStdString();
        const std::string now = Show(mac)["ip"];
        EXPECT_TRUE(InCameraNetwork(now)) << before << " -> " << now;
        EXPECT_EQ(Found(mac) ? Found(mac)->IP : "", now);
        EXPECT_EQ(window->SelIP.toStdString(), now);
        Shot(*window, topology + "-" + family + "-setip");
        std::printf("[ topology %s ] %s %s -> %s\n", topology.c_str(), family, before.c_str(), now.c_str());
    }
}

// Behind a desktop firewall nothing comes back: both empty-list notices say so and name the ports;
// the rule the README gives for nftables, with those ports, lets every wizard family's camera in.
TEST_F(LabLans, FirewallNoticeNamesThePortsThatTheReadmeRuleOpens) {
    if (!Firewalled()) GTEST_SKIP() << "for qm-lab --firewall";
    if (::geteuid() != 0) GTEST_SKIP() << "opening the firewall needs root (qm-lab run --as-root)";
    Start();
    window->ShowPage("TfrmEsy_DevList");
    auto* devList = static_cast<qm::TfrmEsy_DevList*>(window->Page("TfrmEsy_DevList"));
    ASSERT_TRUE(WaitFor([&] { return window->Discovery()->WhyEmpty() != qm::TSilence::Searching; }, 8000));
    EXPECT_EQ(window->Discovery()->WhyEmpty(), qm::TSilence::NothingReturns)
        << window->Discovery()->Links().size() << " adapters, " << window->Discovery()->Ingested()
        << " datagrams";
    EXPECT_EQ(window->Discovery()->Count(), 0u);
    const std::string ports = "10000, 10001, 10002, 7999, 6800, 3565, 8600";
    const QString expected = qm::Tr("IDS_NOCAM_FIREWALL").replace("%s", QString::fromStdString(ports));
    ASSERT_TRUE(WaitFor([&] { return devList->plInfo->text() == expected; }, 2000))
        << devList->plInfo->text().toStdString();
    EXPECT_TRUE(devList->plInfo->isVisible());
    Shot(*window, "firewall-devlist");
    window->ShowPage("TfrmAdv_Main");
    ASSERT_TRUE(WaitFor([&] { return adv->plInfo->text() == expected; }, 2000))
        << adv->plInfo->text().toStdString();
    Shot(*window, "firewall-advanced");

    // The README's rule (the lab's firewall is Debian's "table inet filter").
    ASSERT_EQ(
        Shell("nft add rule inet filter input udp dport '{ 10000-10002, 7999, 6800, 3565, 8600 }' accept"),
        0);
    for (const char* family : {"ctp", "moi", "binary", "cgi"}) {
        const std::string mac = CameraOf(family);
        EXPECT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 5000)) << family;
    }
    EXPECT_FALSE(adv->plInfo->isVisible());
}

// An adapter that comes up while the program runs is searched from the next pass on, and the advanced
// window lists it; before that, with no adapter that can carry a search, the notice says so.
TEST_F(LabLans, AdapterThatComesUpIsSearchedAndListed) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing an adapter needs root (qm-lab run --as-root)";
    if (topology != "no-route" || Firewalled()) GTEST_SKIP() << "for --topology no-route";
    const std::string dev = Env("QM_LAB_CAM_IF");
    const std::string addr = Env("QM_LAB_PC_ADDR") + "/24";
    ASSERT_EQ(Shell("ip addr del " + addr + " dev " + dev), 0);
    Start();
    window->ShowPage("TfrmAdv_Main");
    ASSERT_TRUE(WaitFor([&] { return window->Discovery()->WhyEmpty() != qm::TSilence::Searching; }, 8000));
    EXPECT_EQ(window->Discovery()->WhyEmpty(), qm::TSilence::NoAdapter)
        << window->Discovery()->Links().size() << " adapters, " << window->Discovery()->Ingested()
        << " datagrams";
    EXPECT_TRUE(WaitFor([&] { return adv->plInfo->text() == qm::Tr("IDS_NOCAM_NOADAPTER"); }, 2000))
        << adv->plInfo->text().toStdString();
    EXPECT_EQ(adv->cmbCards->count(), 0);
    EXPECT_TRUE(adv->edCurIP->text().isEmpty());
    Shot(*window, "no-adapter");

    ASSERT_EQ(Shell("ip addr add " + addr + " dev " + dev), 0);
    const std::string mac = CameraOf("ctp");
    EXPECT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 5000)) << "the new adapter was not searched";
    EXPECT_TRUE(WaitFor([&] { return adv->cmbCards->count() == 1; }, 5000))
        << "the adapter list did not follow";
    EXPECT_EQ(adv->edCurIP->text().toStdString(), Env("QM_LAB_PC_ADDR"));
    EXPECT_FALSE(adv->plInfo->isVisible());
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
