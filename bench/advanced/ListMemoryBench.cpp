// Memory of the program with 10,000 cameras in the advanced window's list (offscreen, loopback only).
// Prints the resident set size before and after the list is filled and shown.

#include "advanced/AdvMain.h"
#include "discovery/DiscoveryManager.h"
#include "protocols/HandOver.h"
#include "shell/ui/MainWindow.h"
#include "wizard/WizardPages.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

namespace {
// Returns the VmRSS figure from /proc/self/status in kB, or -1 if the file cannot be read or has
// no such line. std::stol skips the blanks after "VmRSS:" and stops at " kB", so "VmRSS:   51234
// kB" gives 51234.
long RssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
} // namespace

int main(int argc, char** argv) {
    // This must be set before QApplication is built, because the platform plug-in is chosen in its
    // constructor; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qm::THandOver handOver([] {});
    qm::TMainSetup setup;
    setup.handOver = &handOver;
    // Every directory points at the temporary one, which is removed when dir goes out of scope at
    // the end of main.
    setup.programDir = setup.userDir = setup.tempDir = setup.runtimeDir = dir.path();
    setup.localeName = "en_US";
    qm::TfrmMain w(setup);
    qm::RegisterWizardPages(w);
    w.RegisterPage("TfrmAdv_Main", [](qm::TfrmMain* m) {
        return new qm::TfrmAdv_Main(m, qm::TDiscoveryConfig::Loopback(43000));
    });
    // A failed start returns 1 before anything is measured.
    if (!w.Initialize()) return 1;
    w.show();
    w.ShowPage("TfrmAdv_Main");
    // Lets the shown page finish its pending events, so the baseline includes the empty list as
    // drawn.
    app.processEvents();
    long before = RssKb();

    // Devices go straight into the window's discovery manager through MergeDevice, with no sockets
    // involved.
    auto& d = *w.Discovery();
    for (int i = 0; i < 10000; ++i) {
        qm::TDevInfo r;
        r.Family = (i % 2) ? qm::dfCtp : qm::dfCgi;
        char mac[16], ip[20];
        std::snprintf(mac, sizeof mac, "0E53%08X", i);
        std::snprintf(ip, sizeof ip, "10.%d.%d.%d", i >> 16 & 255, i >> 8 & 255, i & 255);
        r.Mac = mac;
        r.IP = ip;
        r.Name = "Camera number " + std::to_string(i);
        r.Version = "5.2.1.7";
        r.Serial = "CTPSIM" + std::to_string(i);
        r.DdnsServer = "ddns.camsim.test";
        r.DdnsUser = "cam" + std::to_string(i);
        d.MergeDevice(r);
    }
    // Handles the queued list updates before the second reading is taken.
    app.processEvents();
    long after = RssKb();
    std::printf("cameras listed: %d\n", w.Page("TfrmAdv_Main") ? static_cast<int>(d.Count()) : 0);
    std::printf("RSS before: %ld kB, with 10,000 cameras: %ld kB (goal <= 102400 kB)\n", before, after);
    return 0;
}
