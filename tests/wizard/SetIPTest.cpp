/*
 * Tests the one-key address planner and the set-IP wizard page. The pure functions MacOffset,
 * PlanOneKeySet and WithHostNumberIn are checked against worked addresses. The page tests build a
 * main window with a fixed 127.0.0.x/24 computer network, merge a fake camera into discovery and
 * replace ApplyDeviceSettings with a lambda that records the planned settings and reports an
 * outcome. Each page test then polls GetState until the page reaches Waiting or Done. It checks
 * what the page shows, whether the window is blocked by Configuring, and what SelIP holds once the
 * camera reappears, never reappears or the page is left.
 */
#include "wizard/SetIP.h"

#include "shell/ui/MainWindowFixture.h"
#include "shell/ui/Translate.h"
#include "support/HttpTestServer.h"
#include "wizard/OneKeySet.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace qmtest;
using qm::TDevInfo;
using qm::TOneKeyPlan;

namespace {

TDevInfo Camera(std::string ip, std::uint16_t port, std::string mac, int ipMode = 2) {
    TDevInfo d;
    d.Family = qm::dfCgi;
    d.IP = std::move(ip);
    d.HttpPort = port;
    d.Mac = std::move(mac);
    d.IpMode = static_cast<std::uint8_t>(ipMode);
    d.Netmask = "255.255.0.0";
    d.DataPort = 9000;
    return d;
}

// Computer network shared by the planner tests: address .5, /24 mask, gateway .1, so .1 and .5 are
// both unavailable to a camera.
const qm::TComputerNetwork kPc{"10.0.0.5", "255.255.255.0", "10.0.0.1"};

} // namespace

// The offset comes from the last MAC group that is not "00", read as hex. When there is no such
// group, or the string is empty, the second argument is returned instead.
TEST(OneKeySet, MacOffset) {
    EXPECT_EQ(qm::MacOffset("00:1A:2B:3C:4D:3A", 7), 0x3A);
    EXPECT_EQ(qm::MacOffset("00:1A:2B:3C:4D:00", 7), 0x4D); // a ":00" group is passed over
    EXPECT_EQ(qm::MacOffset("00:00:00", 7), 7);             // only "00" groups: the milliseconds
    EXPECT_EQ(qm::MacOffset("", 999), 999);
}

// Matches nothing, so every address counts as free.
TEST(OneKeySet, Plans) {
    auto none = [](const std::string&) { return false; };

    // Factory address: moved into the computer's network by the MAC's offset.
    auto p = qm::PlanOneKeySet(Camera("192.168.1.126", 80, "00:1A:2B:3C:4D:3A"), kPc, none, 0);
    ASSERT_EQ(p.kind, TOneKeyPlan::Apply);
    EXPECT_EQ(p.next.IP, "10.0.0.184");
    EXPECT_EQ(p.next.HttpPort, 80);
    EXPECT_EQ(p.next.DataPort, 9000 + 2058);
    EXPECT_EQ(p.next.Gateway, "10.0.0.1");
    EXPECT_EQ(p.next.Netmask, "255.255.255.0"); // the computer's network, the computer's mask
    EXPECT_EQ(p.next.Dns1, "8.8.8.8");
    EXPECT_EQ(p.next.Dns2, "208.67.222.222");
    EXPECT_EQ(p.next.IpMode, 2);

    // 200 + 100 wraps to 45.
    p = qm::PlanOneKeySet(Camera("172.16.0.200", 80, "00:64"), kPc, none, 0);
    EXPECT_EQ(p.next.IP, "10.0.0.45");
    // Never the broadcast, the network, the gateway's or the computer's own address, nor a taken one.
    p = qm::PlanOneKeySet(Camera("172.16.0.200", 80, "00:37"), kPc, none, 0); // 200 + 55 = 255
    EXPECT_EQ(p.next.IP, "10.0.0.2"); // 255 and 1 (the gateway) passed over
    p = qm::PlanOneKeySet(Camera("172.16.0.0", 80, "00:05"), kPc, none, 0); // 0 + 5 = the computer's .5
    EXPECT_EQ(p.next.IP, "10.0.0.6");
    // Offset 0x10 gives host 16. Hosts 16 and 17 are reported as taken, so the search moves on to
    // 18.
    p = qm::PlanOneKeySet(
        Camera("172.16.0.0", 80, "00:10"), kPc,
        [](const std::string& ip) { return ip == "10.0.0.16" || ip == "10.0.0.17"; }, 0);
    EXPECT_EQ(p.next.IP, "10.0.0.18");
    // With every address taken, the plan gives up instead of looping.
    p = qm::PlanOneKeySet(
        Camera("172.16.0.0", 80, "00:10"), kPc, [](const std::string&) { return true; }, 0);
    EXPECT_EQ(p.kind, TOneKeyPlan::NoAddress);

    // In the computer's network on port 81: the address stays, the port moves.
    p = qm::PlanOneKeySet(Camera("10.0.0.77", 81, "00:02"), kPc, none, 0);
    ASSERT_EQ(p.kind, TOneKeyPlan::Apply);
    EXPECT_EQ(p.next.IP, "10.0.0.77");
    EXPECT_EQ(p.next.HttpPort, 1083);
    EXPECT_EQ(p.next.Netmask, "255.255.0.0");

    // Already fitting: nothing is sent; with DHCP only the mode changes.
    EXPECT_EQ(qm::PlanOneKeySet(Camera("10.0.0.77", 80, "00:02"), kPc, none, 0).kind, TOneKeyPlan::Keep);
    // ipMode 1 is the case here. The address is kept and the gateway is not filled in from the
    // computer's network.
    p = qm::PlanOneKeySet(Camera("10.0.0.77", 80, "00:02", 1), kPc, none, 0);
    ASSERT_EQ(p.kind, TOneKeyPlan::Apply);
    EXPECT_EQ(p.next.IpMode, 2);
    EXPECT_EQ(p.next.IP, "10.0.0.77");
    EXPECT_EQ(p.next.Gateway, "");

    // Without any computer address there is no network to plan into.
    EXPECT_EQ(qm::PlanOneKeySet(Camera("10.0.0.77", 80, "00:02"), {"", "", ""}, none, 0).kind,
              TOneKeyPlan::NoNetwork);
}

// Each row gives the adapter's address and mask, the camera's address, the expected plan and, for
// Apply, the camera's next address and mask. All rows use MAC offset 0x0A, which is 10.
TEST(OneKeySet, TheAdaptersMaskDecidesTheNetwork) {
    auto none = [](const std::string&) { return false; };
    struct Case {
        const char* pcIp;
        const char* pcMask;
        const char* camIp;
        const char* mac;
        TOneKeyPlan::Kind kind;
        const char* ip;   // the camera's next address (Apply)
        const char* mask; // its next mask (Apply)
    } cases[] = {
        // /25: .200 is outside the computer's half; its host number there (72) plus 10.
        {"10.0.0.5", "255.255.255.128", "10.0.0.200", "00:0A", TOneKeyPlan::Apply, "10.0.0.82",
         "255.255.255.128"},
        {"10.0.0.5", "255.255.255.128", "10.0.0.100", "00:0A", TOneKeyPlan::Keep, "", ""},
        // /16: a camera in another /24 of the same /16 fits already.
        {"172.16.4.5", "255.255.0.0", "172.16.9.77", "00:0A", TOneKeyPlan::Keep, "", ""},
        {"172.16.4.5", "255.255.0.0", "10.1.2.3", "00:0A", TOneKeyPlan::Apply, "172.16.2.13", "255.255.0.0"},
        // A mask that is none: the /24.
        {"10.0.0.5", "255.0.255.0", "10.0.1.7", "00:0A", TOneKeyPlan::Apply, "10.0.0.17", "255.255.255.0"},
        {"10.0.0.5", "", "10.0.1.7", "00:0A", TOneKeyPlan::Apply, "10.0.0.17", "255.255.255.0"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the row's mask and camera address, because the rows share one
        // loop.
        SCOPED_TRACE(std::string(c.pcMask) + " " + c.camIp);
        const auto p = qm::PlanOneKeySet(Camera(c.camIp, 80, c.mac), {c.pcIp, c.pcMask, ""}, none, 0);
        ASSERT_EQ(p.kind, c.kind);
        // Keep rows carry empty expectations, so only Apply rows are compared.
        if (p.kind != TOneKeyPlan::Apply) continue;
        EXPECT_EQ(p.next.IP, c.ip);
        EXPECT_EQ(p.next.Netmask, c.mask);
    }
    // The editor keeps the camera's own host number in the computer's network, by the adapter's mask.
    EXPECT_EQ(qm::WithHostNumberIn("192.168.1.126", {"10.0.0.5", "255.255.255.0", ""}), "10.0.0.126");
    EXPECT_EQ(qm::WithHostNumberIn("192.168.1.126", {"10.0.0.5", "255.255.255.128", ""}), "10.0.0.126");
    // The computer is in the upper /25 half (128 to 255). Host number 126 is kept, so it lands at
    // 128+126 = 254.
    EXPECT_EQ(qm::WithHostNumberIn("192.168.1.126", {"10.0.0.200", "255.255.255.128", ""}), "10.0.0.254");
    // The low 16 bits of the camera address (1.126) are kept under the /16.
    EXPECT_EQ(qm::WithHostNumberIn("192.168.1.126", {"172.16.4.5", "255.255.0.0", ""}), "172.16.1.126");
    // In a /25 the host number 127 is the broadcast, so no address is offered. Host 0 on the next
    // line is the network address and is likewise refused.
    EXPECT_EQ(qm::WithHostNumberIn("192.168.1.127", {"10.0.0.5", "255.255.255.128", ""}), ""); // broadcast
    EXPECT_EQ(qm::WithHostNumberIn("192.168.1.0", {"10.0.0.5", "255.255.255.0", ""}), "");
    // A /30 has two hosts: the computer and the gateway leave none.
    EXPECT_EQ(qm::PlanOneKeySet(Camera("10.9.9.9", 80, "00:0A"), {"10.0.0.1", "255.255.255.252", "10.0.0.2"},
                                none, 0)
                  .kind,
              TOneKeyPlan::NoAddress);
}

namespace {
class SetIPPage : public MainWindowFixture {
  protected:
    // The computer's network is set after Initialize and show. The page reads it only when it is
    // shown later.
    qm::TfrmMain& Start(const QString& pcIp) {
        qm::TfrmMain& w = NewWindow();
        EXPECT_TRUE(w.Initialize());
        w.show();
        w.ComputerIP = pcIp;
        w.ComputerMask = "255.255.255.0";
        w.ComputerGate = "127.0.0.1";
        return w;
    }
    qm::TfrmEsy_SetIP& Page(qm::TfrmMain& w) {
        return *static_cast<qm::TfrmEsy_SetIP*>(w.Page("TfrmEsy_SetIP"));
    }
    // Polls in 20 ms steps for up to ms milliseconds, letting the event loop run. It returns the
    // predicate's final value, so a late success still counts.
    static bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
        for (int i = 0; i < ms / 20 && !pred(); ++i)
            QTest::qWait(20);
        return pred();
    }
};
} // namespace

// The test server answers every request with an empty default reply.
TEST_F(SetIPPage, CameraThatFitsIsOnlyChecked) {
    qm::test::HttpTestServer web([](const qm::test::SeenRequest&) { return qm::test::Reply{}; });
    qm::TfrmMain& w = Start("127.0.0.5");
    TDevInfo cam = Camera("127.0.0.1", web.Port(), "00:AA");
    w.Discovery()->MergeDevice(cam);
    w.SelMac = "00:AA";
    // Counts calls to the replaced sender; zero at the end means nothing was sent to the camera.
    int applied = 0;
    w.ApplyDeviceSettings = [&](const TDevInfo&, const TDevInfo&, bool, qm::TAsyncWait&,
                                std::function<void(qm::family::TOutcome)> done) {
        ++applied;
        done(qm::family::TOutcome::Done);
    };
    w.ShowPage("TfrmEsy_SetIP");
    auto& page = Page(w);
    ASSERT_TRUE(WaitFor([&] { return page.GetState() == qm::TfrmEsy_SetIP::State::Done; }));
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(page.btnNext->isVisible());
    // The LAN address shown is the camera's own address and port, unchanged.
    EXPECT_EQ(page.edLanUrl->text(), "http://127.0.0.1:" + QString::number(web.Port()));
    EXPECT_TRUE(page.lblOK->text().startsWith("This IP camera is configured correctly."));
}

TEST_F(SetIPPage, MovedCameraIsWaitedForByItsMac) {
    qm::TfrmMain& w = Start("127.0.0.5");
    w.Discovery()->MergeDevice(Camera("192.168.1.126", 80, "00:02")); // factory address
    w.SelMac = "00:02";
    TDevInfo sent;
    w.ApplyDeviceSettings = [&](const TDevInfo&, const TDevInfo& next, bool askLogin, qm::TAsyncWait&,
                                std::function<void(qm::family::TOutcome)> done) {
        // A camera moved from its factory address is sent with the login prompt allowed.
        EXPECT_TRUE(askLogin);
        sent = next;
        // Another device shows up at the new address first: that is not our camera.
        TDevInfo stranger = next;
        stranger.Mac = "00:FF";
        w.Discovery()->MergeDevice(stranger);
        done(qm::family::TOutcome::Done);
    };
    w.ShowPage("TfrmEsy_SetIP");
    auto& page = Page(w);
    // Short settle time and a search long enough that the wait is still running during the checks
    // below.
    page.settleMs = 200;
    page.searchMs = 5000;
    ASSERT_TRUE(WaitFor([&] { return page.GetState() == qm::TfrmEsy_SetIP::State::Waiting; }));
    EXPECT_EQ(sent.IP, "127.0.0.128");
    EXPECT_TRUE(w.Configuring);
    EXPECT_FALSE(w.close()); // refused while the camera is being configured
    // Longer than settleMs, so the page has had time to consider the stranger.
    QTest::qWait(600);
    EXPECT_EQ(page.GetState(), qm::TfrmEsy_SetIP::State::Waiting); // the stranger does not count

    // The real camera reappears at the planned address. Merging it by its MAC should end the wait.
    TDevInfo moved = *w.Discovery()->FindByMac("00:02");
    moved.IP = sent.IP;
    w.Discovery()->MergeDevice(moved);
    ASSERT_TRUE(WaitFor([&] { return page.GetState() == qm::TfrmEsy_SetIP::State::Done; }));
    EXPECT_FALSE(w.Configuring);
    EXPECT_EQ(w.SelIP, "127.0.0.128");
}

// searchMs is only 300, so the wait ends without the camera being found again.
TEST_F(SetIPPage, CameraThatNeverComesBackIsReportedWithItsLikelyAddress) {
    qm::TfrmMain& w = Start("127.0.0.5");
    w.Discovery()->MergeDevice(Camera("192.168.1.126", 80, "00:02"));
    w.SelMac = "00:02";
    w.ApplyDeviceSettings = [&](const TDevInfo&, const TDevInfo&, bool, qm::TAsyncWait&,
                                std::function<void(qm::family::TOutcome)> done) {
        done(qm::family::TOutcome::Done);
    };
    w.ShowPage("TfrmEsy_SetIP");
    auto& page = Page(w);
    page.settleMs = 100;
    page.searchMs = 300;
    ASSERT_TRUE(WaitFor([&] { return page.GetState() == qm::TfrmEsy_SetIP::State::Done; }));
    EXPECT_FALSE(w.Configuring);
    // The planned address (.126 plus offset 2) is still reported so the user can look for it.
    // There is no Next button because nothing was confirmed.
    EXPECT_TRUE(page.lblChecking->text().contains("127.0.0.128"));
    EXPECT_FALSE(page.btnNext->isVisible());
}

// Each failed outcome must be shown with its own translated message. The window is freed from
// Configuring and the page stays on screen.
TEST_F(SetIPPage, FailedSendSaysWhyStaysAndFreesTheWindow) {
    using qm::family::TOutcome;
    const struct {
        TOutcome outcome;
        const char* key;
    } cases[] = {
        {TOutcome::NoConnection, "IDS_SET_NOANSWER"}, {TOutcome::Account, "IDS_SET_ACCOUNT"},
        {TOutcome::Refused, "IDS_SET_REFUSED"},       {TOutcome::UnsafeAccount, "IDS_SET_UNSAFEACCOUNT"},
        {TOutcome::Cancelled, "IDS_SET_CANCELLED"},   {TOutcome::NotOffered, "IDS_SET_NOTOFFERED"}};
    qm::TfrmMain& w = Start("127.0.0.5");
    w.Discovery()->MergeDevice(Camera("192.168.1.126", 80, "00:02"));
    w.SelMac = "00:02";
    // The lambda captures c by reference, so each iteration reports that row's outcome.
    for (const auto& c : cases) {
        w.ApplyDeviceSettings = [&](const TDevInfo&, const TDevInfo&, bool, qm::TAsyncWait&,
                                    std::function<void(TOutcome)> done) { done(c.outcome); };
        // Showing another page first makes the next ShowPage a fresh showing, which starts a new
        // attempt.
        w.ShowPage("TfrmSel_Mode");
        w.ShowPage("TfrmEsy_SetIP");
        auto& page = Page(w);
        ASSERT_TRUE(WaitFor([&] { return page.GetState() == qm::TfrmEsy_SetIP::State::Done; })) << c.key;
        EXPECT_EQ(page.lblChecking->text(), qm::Tr(c.key));
        // Guards against a key with no translation, which would still compare equal above.
        EXPECT_FALSE(page.lblChecking->text().isEmpty()) << c.key;
        EXPECT_TRUE(page.imgError->isVisible()) << c.key;
        EXPECT_FALSE(page.Image1->isVisible()) << c.key;  // no busy bar over a failure
        EXPECT_FALSE(page.btnNext->isVisible()) << c.key; // nothing to go on with
        EXPECT_FALSE(page.lblOK->isVisible()) << c.key;   // never reported as configured
        EXPECT_EQ(w.VisiblePage(), &page) << c.key;       // the message stays to be read
        EXPECT_FALSE(w.Configuring) << c.key;
    }
}

// The camera is sent to a new address, then the page is left while it is still waiting for the
// camera to return.
TEST_F(SetIPPage, LeavingThePageAnyWayEndsItsWaits) {
    qm::TfrmMain& w = Start("127.0.0.5");
    w.Discovery()->MergeDevice(Camera("192.168.1.126", 80, "00:02"));
    w.SelMac = "00:02";
    TDevInfo sent;
    w.ApplyDeviceSettings = [&](const TDevInfo&, const TDevInfo& next, bool, qm::TAsyncWait&,
                                std::function<void(qm::family::TOutcome)> done) {
        sent = next;
        done(qm::family::TOutcome::Done);
    };
    w.ShowPage("TfrmEsy_SetIP");
    auto& page = Page(w);
    page.settleMs = 100;
    page.searchMs = 5000;
    ASSERT_TRUE(WaitFor([&] { return page.GetState() == qm::TfrmEsy_SetIP::State::Waiting; }));
    // Left by another way than its back button (the mode link shows another page), then another
    // camera is picked: the old wait must not write the first camera's address into it.
    w.ShowPage("TfrmEsy_DevList");
    // Leaving the page by any route must release the window, not only through the page's back
    // button.
    EXPECT_FALSE(w.Configuring);
    w.Discovery()->MergeDevice(Camera("10.9.9.9", 80, "00:03"));
    w.SelMac = "00:03";
    w.SelIP = "10.9.9.9";
    TDevInfo moved = *w.Discovery()->FindByMac("00:02");
    moved.IP = sent.IP;
    w.Discovery()->MergeDevice(moved);
    // Longer than settleMs, giving any leftover wait time to act on the reappeared camera.
    QTest::qWait(400);
    // The second camera's selection must be untouched by the first camera's late return.
    EXPECT_EQ(w.SelIP, "10.9.9.9");
    EXPECT_EQ(w.VisiblePage()->objectName(), "frmEsy_DevList");
}
