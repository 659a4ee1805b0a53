#pragma once
// What the lab's window tests share: the simulator's control socket (QM_CAMSIM, QM_SIM_CONTROL, set by
// qm-lab run), a main window in private folders with the real discovery manager, screenshots on
// request (QM_LAB_SHOTS), and bounded waits.

#include "discovery/DevInfo.h"
#include "discovery/DiscoveryManager.h"
#include "protocols/HandOver.h"
#include "shell/ui/MainWindow.h"
#include "wizard/SetIP.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTest>
#include <QWidget>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace qmlab {

namespace fs = std::filesystem;

// Runs the simulator's control command; its answer line.
inline std::string Sim(const std::string& command) {
    const char* camsim = std::getenv("QM_CAMSIM");
    const char* control = std::getenv("QM_SIM_CONTROL");
    if (!camsim || !control) return {};
    const std::string line = std::string(camsim) + " --ctl " + control + " " + command + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(line.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// "key=value,key=value" of "show MAC" as a map.
inline std::map<std::string, std::string> Show(const std::string& mac) {
    std::map<std::string, std::string> out;
    std::string answer = Sim("show " + mac);
    if (answer.rfind("OK ", 0) != 0) return out;
    std::stringstream items(answer.substr(3));
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return out;
}

// The simulator's camera of a family ("ctp", "cgi", ...): its MAC.
inline std::string CameraOf(const char* family) {
    std::stringstream list(Sim("list"));
    std::string entry;
    while (list >> entry)
        if (entry.rfind(std::string(family) + "/", 0) == 0) return entry.substr(entry.find('/') + 1, 17);
    return {};
}

// A MAC's hex digits in lower case: families write MACs in their own ways.
inline std::string MacDigits(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (std::isxdigit(static_cast<unsigned char>(ch))) out += static_cast<char>(std::tolower(ch));
    return out;
}

// The listed record of the camera with this MAC, or null.
inline const qm::TDevInfo* FindListed(const qm::TDiscoveryManager* d, const std::string& mac) {
    for (std::size_t i = 0; d && i < d->Count(); ++i)
        if (MacDigits(d->At(i).Mac) == MacDigits(mac)) return &d->At(i);
    return nullptr;
}

// Makes the camera with this MAC the wizard's current one, as the device list page hands it over, with
// the account "admin"/"admin" taken as confirmed.
inline void Pick(qm::TfrmMain& w, const std::string& mac) {
    const qm::TDevInfo* cam = FindListed(w.Discovery(), mac);
    ASSERT_NE(cam, nullptr) << mac;
    w.SelMac = QString::fromStdString(cam->Mac);
    w.SelIP = QString::fromStdString(cam->IP);
    w.CamUser = "admin";
    w.CamPwd = "admin";
    w.WizardAuthorized = true;
}

inline bool WaitFor(const std::function<bool()>& pred, int ms);

// Picks the camera and runs the wizard's IP settings page on it, coming from the device list, until
// the page is done (at most 30 s; the simulator restarts a camera within settleMs).
inline qm::TfrmEsy_SetIP& RunSetIp(qm::TfrmMain& w, const std::string& mac, int settleMs = 2500) {
    Pick(w, mac);
    w.ShowPage("TfrmEsy_DevList");
    w.ShowPage("TfrmEsy_SetIP");
    auto& page = *static_cast<qm::TfrmEsy_SetIP*>(w.Page("TfrmEsy_SetIP"));
    page.settleMs = settleMs;
    page.searchMs = 20000;
    WaitFor([&] { return page.GetState() == qm::TfrmEsy_SetIP::State::Done; }, 30000);
    return page;
}

// With QM_LAB_SHOTS set to a folder, the widget as it looks now is saved there as NAME.png.
inline void Shot(QWidget& widget, const std::string& name) {
    const char* dir = std::getenv("QM_LAB_SHOTS");
    if (!dir || !*dir) return;
    QTest::qWait(50); // let the last change paint
    widget.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

inline bool WaitFor(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QTest::qWait(20);
    return pred();
}

// A main window in folders of its own below the temporary folder (removed again), whose found
// cameras reach the window's thread through the hand-over as in the program. Skips the test outside
// the lab.
class LabWindowTest : public ::testing::Test {
  protected:
    // tag names the folder; pages are registered by the caller before Initialize().
    bool MakeWindow(const std::string& tag) {
        if (!std::getenv("QM_SIM_CONTROL")) return false;
        root = fs::temp_directory_path() / (tag + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        for (const char* d : {"prog", "user", "tmp", "run"})
            fs::create_directories(root / d);
        fs::permissions(root / "run", fs::perms::owner_all);
        qm::TMainSetup s;
        s.handOver = &handOver;
        s.programDir = QString::fromStdString((root / "prog").string());
        s.userDir = QString::fromStdString((root / "user").string());
        s.tempDir = QString::fromStdString((root / "tmp").string());
        s.runtimeDir = QString::fromStdString((root / "run").string());
        s.localeName = "en_US";
        s.warn = [](const QString& text, const QString&) { ADD_FAILURE() << text.toStdString(); };
        window = std::make_unique<qm::TfrmMain>(s);
        return true;
    }
    void TearDown() override {
        window.reset();
        if (!root.empty()) fs::remove_all(root);
    }

    fs::path root;
    qm::THandOver handOver{[this] {
        QMetaObject::invokeMethod(
            qApp, [this] { handOver.Pump(); }, Qt::QueuedConnection);
    }};
    std::unique_ptr<qm::TfrmMain> window;
};

} // namespace qmlab
