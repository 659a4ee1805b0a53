// Runs in the lab's PC namespace next to a simulated CGI, CTP and MO_I camera, each at its own address:
// the program's discovery finds them, then its CGI client and CTP session talk to them for real.

#include "discovery/CgiCamera.h"
#include "discovery/CtpSession.h"
#include "discovery/DiscoveryManager.h"
#include "protocols/HttpFetch.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono;

namespace {

// Finds the simulated cameras with the real manager (broadcasts, 1-second tick) and keeps copies.
std::vector<qm::TDevInfo> FindCameras(std::size_t expected) {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    qm::THandOver ui([&] {
        {
            std::lock_guard l(m);
            woken = true;
        }
        cv.notify_one();
    });
    qm::TDiscoveryManager mgr(ui);
    mgr.StartDiscovery();
    for (int tick = 0; tick < 5 && mgr.Count() < expected; ++tick) {
        mgr.Tick();
        auto end = steady_clock::now() + milliseconds(1000);
        while (steady_clock::now() < end && mgr.Count() < expected) {
            std::unique_lock l(m);
            cv.wait_until(l, end, [&] { return woken; });
            woken = false;
            l.unlock();
            ui.Pump();
        }
    }
    std::vector<qm::TDevInfo> out;
    for (std::size_t i = 0; i < mgr.Count(); ++i)
        out.push_back(mgr.At(i));
    mgr.StopDiscovery();
    return out;
}

const qm::TDevInfo* OfFamily(const std::vector<qm::TDevInfo>& cams, int family) {
    for (const auto& c : cams)
        if (c.Family == family) return &c;
    return nullptr;
}

} // namespace

TEST(LabClients, CgiCtpAndMoiCamerasAnswerTheirProtocols) {
    auto cams = FindCameras(3);
    ASSERT_EQ(cams.size(), 3u);
    const qm::TDevInfo* cgiCam = OfFamily(cams, qm::dfCgi);
    const qm::TDevInfo* ctpCam = OfFamily(cams, qm::dfCtp);
    const qm::TDevInfo* moiCam = OfFamily(cams, qm::dfMoI);
    ASSERT_TRUE(cgiCam && ctpCam && moiCam);

    // CGI: the account opens the camera, a wrong one does not; its access points are listed.
    qm::cgi::TCgiCamera client;
    EXPECT_TRUE(client.CheckLogin(qm::cgi::CgiTarget(*cgiCam, "admin", "admin")).Ok());
    EXPECT_FALSE(client.CheckLogin(qm::cgi::CgiTarget(*cgiCam, "admin", "wrong")).Ok());
    auto scan = client.ScanWifi(qm::cgi::CgiTarget(*cgiCam, "admin", "admin"));
    ASSERT_TRUE(scan.Ok());
    EXPECT_FALSE(scan.AccessPoints.empty());
    auto wifi = client.GetWifiParams(qm::cgi::CgiTarget(*cgiCam, "admin", "admin"), true);
    EXPECT_TRUE(wifi.Ok());

    // CTP: a pooled session logs in with the right account only; the camera lists its networks.
    qm::ctp::TCtpPool pool;
    {
        auto session = pool.GetSession(ctpCam->IP, ctpCam->HttpPort);
        ASSERT_TRUE(session);
        EXPECT_EQ(qm::ctp::Login(*session, "admin", "wrong"), qm::ctp::TCtpStatus::Refused);
    }
    {
        auto session = pool.GetSession(ctpCam->IP, ctpCam->HttpPort);
        ASSERT_TRUE(session);
        ASSERT_EQ(qm::ctp::Login(*session, "admin", "admin"), qm::ctp::TCtpStatus::Ok);
        std::vector<qm::ctp::TWiFi2> networks;
        EXPECT_EQ(qm::ctp::ScanWifiCtp(*session, networks), qm::ctp::TCtpStatus::Ok);
        EXPECT_FALSE(networks.empty());
    }

    // MO_I: the account check the login dialog makes.
    std::string url = "http://" + moiCam->IP + ":" + std::to_string(moiCam->HttpPort) +
                      "/get_params.cgi?user=admin&pwd=admin";
    auto r = qm::http::HttpGetText(url, 5000, "admin", "admin");
    EXPECT_TRUE(r.Ok());
    EXPECT_NE(r.body.find("var"), std::string::npos);
    EXPECT_FALSE(qm::http::HttpGetText(url.substr(0, url.size() - 5) + "wrong", 5000, "admin", "wrong").Ok());
}
