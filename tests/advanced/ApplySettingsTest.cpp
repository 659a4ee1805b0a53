/*
 * Checks that ApplyDeviceSettings sends each camera family its own setting datagram and reports
 * the outcome correctly, using a loopback FakeCamera on one UDP port. Start points the CGI sender
 * and the MO_I, binary and CTP discovery ports at that port. Apply runs ApplyDeviceSettings and
 * pumps the Qt event loop until the outcome callback fires. Setting picks the expected datagram
 * out by its size. The CGI tests read on a second thread so the fake camera can answer while the
 * main thread waits.
 */
#include "advanced/ApplySettings.h"

#include "discovery/DiscoveryManager.h"
#include "shell/ui/Async.h"
#include "shell/ui/MainWindowFixture.h"
#include "support/HttpTestServer.h"

#include <QTest>
#include <arpa/inet.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace qmtest;
using qm::TDevInfo;

namespace {

// A camera of every family at one UDP port on loopback: records what it receives, and answers a CGI
// setting with a confirmation when told to.
struct FakeCamera {
    // Port 0 lets the system choose a free port; tests read it back with LocalPort and hand it to
    // Start.
    FakeCamera() { sock.Open("127.0.0.1", 0); }
    // Waits up to waitMs for one datagram and returns it, or an empty vector on timeout or receive
    // error; with confirmCgi it first answers the sender's port.
    std::vector<std::uint8_t> Receive(bool confirmCgi = false, int waitMs = 2000) {
        std::uint8_t buf[2048];
        pollfd p{sock.Fd(), POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return {};
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(sock.Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) return {};
        // Kept so a test can check which of the program's local sockets the setting left from.
        lastSender = ntohs(from.sin_port);
        if (confirmCgi) {
            // A 328-byte reply, zero except the four header bytes and the flag word set below.
            std::vector<std::uint8_t> answer(328, 0);
            answer[0] = 'D', answer[1] = 'H', answer[2] = 0x02, answer[3] = 0x08;
            answer[325] = 0x80; // 0x8000, little-endian, at offset 324
            sock.SendTo("127.0.0.1", ntohs(from.sin_port), answer);
        }
        return {buf, buf + n};
    }
    qm::net::TUdpSocket sock;
    std::uint16_t lastSender = 0;
};

// A device as discovery would report it; the CGI family gets a colon-separated Mac, the others
// plain hex, and the binary family a 14-digit hex serial.
TDevInfo Found(int family) {
    TDevInfo d;
    d.Family = family;
    d.Mac = family == qm::dfCgi ? "00:11:22:33:44:55" : "001122334455";
    d.MacKey = "001122334455";
    d.Serial = family == qm::dfBinary ? "0123456789abcd" : "SN1";
    d.Name = "cam";
    d.IP = "192.168.1.88";
    d.Netmask = "255.255.255.0";
    d.Gateway = "192.168.1.1";
    d.HttpPort = 80;
    d.IpMode = 2;
    return d;
}

class ApplySettings : public MainWindowFixture {
  protected:
    // Builds a main window whose CGI sender and discovery listeners all target cameraPort, and
    // sets the account that the HTTP test server accepts.
    qm::TfrmMain& Start(std::uint16_t cameraPort) {
        auto setup = Setup();
        setup.cgiNet->cameraPort = cameraPort;
        windows.push_back(std::make_unique<qm::TfrmMain>(setup));
        qm::TfrmMain& w = *windows.back();
        qm::RegisterWizardPages(w);
        // cameraPort is captured by value because the page factory may run after Start returns.
        w.RegisterPage("TfrmAdv_Main", [cameraPort](qm::TfrmMain* m) {
            auto cfg = LoopbackDiscovery();
            cfg.moiPort = cfg.binaryPort = cfg.ctpPort = cameraPort;
            return new qm::TfrmAdv_Main(m, cfg);
        });
        EXPECT_TRUE(w.Initialize());
        w.CamUser = "admin";
        w.CamPwd = "pw";
        return w;
    }
    // The settings written and waited for.
    bool Apply(qm::TfrmMain& w, const TDevInfo& found, const TDevInfo& next, bool askLogin) {
        qm::TAsyncWait wait(&w);
        std::optional<bool> sent;
        qm::ApplyDeviceSettings(w, found, next, askLogin, wait,
                                [&](qm::family::TOutcome o) { sent = o == qm::family::TOutcome::Done; });
        // qWaitFor keeps processing events, which lets the asynchronous send and its sockets make
        // progress on this thread.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sent.has_value(); }, 15000));
        return sent.value_or(false);
    }
    // Skips the search requests the manager's tick may send to the same port.
    static std::vector<std::uint8_t> Setting(FakeCamera& cam, std::size_t size, bool confirm = false) {
        for (int i = 0; i < 20; ++i) {
            auto d = cam.Receive(confirm);
            if (d.empty() || d.size() == size) return d;
        }
        return {};
    }
};

} // namespace

TEST_F(ApplySettings, EachFamilySendsItsOwnCommandWithTheCommonDnsServers) {
    FakeCamera cam;
    qm::TfrmMain& w = Start(cam.sock.LocalPort());
    // Copies a found device with a new IP and a DNS server that must not reach the camera.
    auto next = [](TDevInfo d) {
        d.IP = "10.0.0.77";
        d.Dns1 = "1.1.1.1"; // replaced by the common servers
        return d;
    };

    ASSERT_TRUE(Apply(w, Found(qm::dfMoI), next(Found(qm::dfMoI)), false));
    // The MO_I setting is 84 bytes: its tag at the start, the new IP at bytes 66–69 and the first
    // common DNS server at 78–81 instead of 1.1.1.1.
    auto moi = Setting(cam, 84);
    ASSERT_EQ(moi.size(), 84u);
    EXPECT_EQ(std::string(moi.begin(), moi.begin() + 4), "MO_I");
    EXPECT_EQ(std::vector<std::uint8_t>(moi.begin() + 66, moi.begin() + 70),
              (std::vector<std::uint8_t>{10, 0, 0, 77}));
    EXPECT_EQ(std::vector<std::uint8_t>(moi.begin() + 78, moi.begin() + 82),
              (std::vector<std::uint8_t>{8, 8, 8, 8}));

    ASSERT_TRUE(Apply(w, Found(qm::dfBinary), next(Found(qm::dfBinary)), false));
    // 264 bytes = an 8-byte header plus two 128-byte blocks, the current values and then the new
    // ones.
    auto bin = Setting(cam, 264);
    ASSERT_EQ(bin.size(), 264u);
    // From the binary search's listener, where the camera's answers arrive.
    EXPECT_EQ(cam.lastSender, w.Discovery()->Socket(qm::TDiscoveryManager::IdUDPServer5).LocalPort());
    // The new-values block starts at 136; its DNS texts sit at 48 and 64 within it and are read up
    // to their NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bin[136 + 48])), "8.8.8.8");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bin[136 + 64])), "208.67.222.222");

    ASSERT_TRUE(Apply(w, Found(qm::dfCtp), next(Found(qm::dfCtp)), false));
    std::vector<std::uint8_t> ctp;
    // Search requests may reach the same port first, so datagrams are read until one starts with
    // the setip command; rfind at position 0 is a prefix test.
    for (int i = 0; i < 20 && std::string(ctp.begin(), ctp.end()).rfind("CMD setip", 0) != 0; ++i)
        ctp = cam.Receive();
    std::string text(ctp.begin(), ctp.end());
    EXPECT_EQ(text.rfind("CMD setip", 0), 0u);
    EXPECT_NE(text.find("10.0.0.77"), std::string::npos);
    EXPECT_NE(text.find("208.67.222.222"), std::string::npos);

    // The vendor-library family has no setting sent here, so the outcome is not Done.
    EXPECT_FALSE(Apply(w, Found(qm::dfVendorLib), next(Found(qm::dfVendorLib)), false));
}

TEST_F(ApplySettings, CgiCameraMustConfirm) {
    FakeCamera cam;
    qm::TfrmMain& w = Start(cam.sock.LocalPort());
    TDevInfo found = Found(qm::dfCgi), next = found;
    next.IP = "10.0.0.78";

    // The fake camera reads on its own thread so it can reply while Apply pumps events on this
    // one.
    std::thread confirming([&] { Setting(cam, 324, true); });
    EXPECT_TRUE(Apply(w, found, next, false));
    confirming.join();

    // The setting is taken but never confirmed, so the sender must give up within Apply's 15 s and
    // report something other than Done.
    std::thread silent([&] { Setting(cam, 324, false); });
    EXPECT_FALSE(Apply(w, found, next, false)); // no confirmation: not reported as done
    silent.join();
}

TEST_F(ApplySettings, CgiAccountIsTriedFirstWhenAsked) {
    FakeCamera cam;
    qm::TfrmMain& w = Start(cam.sock.LocalPort());
    // Every request whose target does not end with the Start account's credentials gets 401, so
    // one request in total shows that account was tried first and accepted.
    qm::test::HttpTestServer web([](const qm::test::SeenRequest& r) {
        qm::test::Reply reply;
        reply.body = "var ip='127.0.0.1';\r\n";
        if (!r.target.ends_with("user=admin&pwd=pw")) reply.status = 401;
        return reply;
    });
    TDevInfo found = Found(qm::dfCgi);
    // Loopback address and the test server's port, so the login request reaches the server.
    found.IP = "127.0.0.1";
    found.HttpPort = web.Port();
    TDevInfo next = found;
    next.IP = "10.0.0.79";
    std::thread confirming([&] { Setting(cam, 324, true); });
    EXPECT_TRUE(Apply(w, found, next, true));
    confirming.join();
    EXPECT_EQ(web.RequestCount(), 1u);
}
