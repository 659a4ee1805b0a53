// The advanced window's camera editor and the upgrade dialog in the lab, for one simulated camera of
// each family: the real main window (offscreen) with the real discovery manager and the stand-in vendor
// search library, the cameras of qm-camsim in the camera namespace (each at its own address, restarting
// 1 s after a change). Settings are typed into the editor and applied; firmware goes through the
// upgrade dialog as the user would send it. What the cameras took is read back from the simulator.
//
// Needs QM_SIM_CONTROL and QM_CAMSIM (set by qm-lab run).

#include "LabWindow.h"
#include "advanced/AdvEditor.h"
#include "advanced/AdvMain.h"
#include "advanced/DeviceListModel.h"
#include "advanced/IPEdit.h"
#include "discovery/DiscoveryManager.h"
#include "protocols/HandOver.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"
#include "upgrade/UpgradePackage.h"
#include "upgrade/ui/UpgradeDialog.h"
#include "wizard/WizardPages.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qm::TDevInfo;
using qmlab::CameraOf;
using qmlab::Show;
using qmlab::Sim;
using qmlab::WaitFor;

// One counter of the simulator's "stats" ("ctp.upgrades", "cgi.uploads"); -1 when missing.
long Stat(const std::string& key) {
    const std::string stats = " " + Sim("stats") + " ";
    const std::size_t at = stats.find(" " + key + "=");
    if (at == std::string::npos) return -1;
    return std::strtol(stats.c_str() + at + key.size() + 2, nullptr, 10);
}

// Screenshots of this test are named adv-*.
void AdvShot(QWidget& widget, const std::string& name) {
    qmlab::Shot(widget, "adv-" + name);
}

struct Box {
    QString text;
    int style;
};

// What one run of the upgrade dialog saw.
struct UpgradeRun {
    std::vector<qm::TUpgradeRequest> requests;
    std::vector<Box> boxes;
    std::vector<qm::upgrade::TUpgradePhase> phases;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
    QString filter;
};

class LabAdvanced : public qmlab::LabWindowTest {
  protected:
    void SetUp() override {
        if (!MakeWindow("qm-labadv")) GTEST_SKIP() << "needs the lab (qm-lab run)";
        qm::RegisterWizardPages(*window);
        window->RegisterPage("TfrmAdv_Main", [](qm::TfrmMain* m) {
            qm::TDiscoveryConfig config; // the real broadcasts, inside the lab's PC namespace
            config.vendorLibrary = QM_VENDORLIB_PATH;
            return new qm::TfrmAdv_Main(m, config);
        });
        ASSERT_TRUE(window->Initialize());
        window->show();
        window->ShowPage("TfrmAdv_Main");
        adv = static_cast<qm::TfrmAdv_Main*>(window->Page("TfrmAdv_Main"));
        ASSERT_NE(adv, nullptr);
        ASSERT_TRUE(adv->Discovery().VendorLib() && adv->Discovery().VendorLib()->Loaded())
            << QM_VENDORLIB_PATH;
        ASSERT_TRUE(WaitFor([&] { return !adv->edCurIP->text().isEmpty(); }, 3000))
            << "no adapter in the PC namespace";

        qm::TAdvEditor& e = adv->Editor();
        e.messageBox = [this](const QString& text, const QString&, int style) {
            editorBoxes.push_back({text, style});
            return qm::idYes;
        };
        e.askAccount = [this](int family, QString& user, QString& password) {
            asked.push_back({family, user, password});
            user = "admin";
            password = "admin";
            return true;
        };
        e.openUrl = [](const QString&) {};
        // "Find": the search that also runs the vendor library's.
        adv->btnFind->click();
    }

    // The listed record of the camera with this MAC (families write MACs in their own ways).
    const TDevInfo* Found(const std::string& mac) { return qmlab::FindListed(&adv->Discovery(), mac); }

    // Waits for the camera's row and selects it, as a click on the row does; the editor then shows it.
    void Select(const std::string& mac) {
        ASSERT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 10000)) << mac;
        const QString listed = QString::fromStdString(Found(mac)->Mac);
        ASSERT_TRUE(WaitFor([&] { return adv->Model().RowOfMac(listed) >= 0; }, 3000));
        adv->ListView->selectRow(adv->Model().RowOfMac(listed));
        QCoreApplication::processEvents();
        ASSERT_EQ(adv->Editor().ShownMac(), listed);
    }

    // Replaces the editor's upgrade dialog by the program's dialog with the test's answers: the file the
    // user picks, the message boxes, the session's pauses shortened, then Upgrade as the user clicks it;
    // during (when given) then acts while the upgrade runs. A failure leaves the dialog open: Exit is
    // clicked once its message was answered.
    void UseUpgradeDialog(UpgradeRun& run, const std::string& file, bool system, const std::string& shots,
                          std::function<void(qm::TfrmUpgradeSoft&)> during = {}) {
        adv->Editor().runUpgrade = [this, &run, file, system, shots, during](const qm::TUpgradeRequest& r) {
            run.requests.push_back(r);
            qm::TfrmUpgradeSoft dlg(window.get(), adv);
            dlg.SetCamera(r.family, r.host, r.port, r.user, r.password);
            auto& t = dlg.sessionOptions.timings;
            t.modeSwitch = 300ms; // the simulator switches to upgrade mode at once
            t.afterTransfer = 100ms;
            t.restart = 500ms; // it restarts in 1 s
            t.retryInterval = 500ms;
            t.returnAttempts = 20;
            t.afterReturn = 100ms;
            t.reply = 5s;
            dlg.httpTimeout = 10s;
            dlg.pickFile = [&run, file](const QString& filter) {
                run.filter = filter;
                return QString::fromStdString(file);
            };
            dlg.messageBox = [&run, &dlg, shots](const QString& text, const QString&, int style) {
                run.boxes.push_back({text, style});
                AdvShot(dlg, shots + "-3-result");
                QTimer::singleShot(0, &dlg, [&dlg] {
                    if (dlg.isVisible() && !dlg.Busy()) dlg.BitBtn3->click(); // exit
                });
                return qm::idOk;
            };
            bool shotTransfer = false;
            dlg.progressSeen = [&](const qm::upgrade::TUpgradeProgress& p) {
                if (run.phases.empty() || run.phases.back() != p.phase) run.phases.push_back(p.phase);
                if (p.phase == qm::upgrade::TUpgradePhase::Transfer) {
                    run.bytesDone = p.bytesDone;
                    run.bytesTotal = p.bytesTotal;
                    if (!shotTransfer) AdvShot(dlg, shots + "-2-transfer");
                    shotTransfer = true;
                }
            };
            QTimer::singleShot(0, &dlg, [&dlg, system, shots, during] {
                (system ? dlg.RadioButton1 : dlg.RadioButton2)->setChecked(true);
                dlg.BitBtn1->click(); // browse
                AdvShot(dlg, shots + "-1-file");
                dlg.BitBtn2->click(); // upgrade: starts it
                if (during) during(dlg);
            });
            return dlg.exec() == QDialog::Accepted;
        };
    }

    fs::path WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = root / "tmp" / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
        std::vector<std::uint8_t> out(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
        return out;
    }

    // A CTP package: a "version" file, a firmware file and a command.
    std::string CtpPackage(const std::string& name, const std::string& version, std::size_t firmwareBytes) {
        std::vector<qm::upgrade::TPackageEntry> entries(3);
        entries[0].name = "version";
        entries[0].data.assign(version.begin(), version.end());
        entries[1].name = "firmware.bin";
        entries[1].data = Bytes(firmwareBytes, 5);
        entries[2].tag = "CMD ";
        const std::string command = "sync";
        entries[2].data.assign(command.begin(), command.end());
        return WriteFile(name, qm::upgrade::BuildPackage(entries)).string();
    }

    // Upgrades the selected camera from the editor's "Other" tab; the upgrade dialog's result.
    void ClickUpgrade(const std::string& shots) {
        qm::TAdvEditor& e = adv->Editor();
        e.PageControl->setCurrentWidget(e.tabOther);
        ASSERT_FALSE(e.btnUpgrade->isHidden());
        ASSERT_TRUE(e.btnUpgrade->isEnabled());
        AdvShot(*window, shots + "-0-editor");
        e.btnUpgrade->click();
        EXPECT_TRUE(e.btnUpgrade->isEnabled()); // back after the dialog, whatever its outcome
    }

    struct Asked {
        int family;
        QString user, password;
    };

    qm::TfrmAdv_Main* adv = nullptr;
    std::vector<Box> editorBoxes;
    std::vector<Asked> asked;
};

// Every family: name, HTTP port and address typed into the editor and applied with the account the user
// gives. The camera takes exactly those values (and the DNS servers every write sets), restarts, and the
// list shows it again at its new address and port.
TEST_F(LabAdvanced, ApplyWritesEveryFamilysCameraAndTheListFindsItAgain) {
    struct Case {
        int family;
        const char* name;
        const char* newName; // nullptr: the family's setting carries no name
        int newPort;
        int newHost; // last number of the new address in the computer's network
        const char* prefilledPassword;
        bool carriesDns2;
        int newDataPort; // 0: not shown by the editor for this family
    };
    const Case cases[] = {
        {qm::dfCtp, "ctp", "Lab CTP 1", 8101, 151, "tulve", true, 0},
        {qm::dfMoI, "moi", nullptr, 8102, 152, "", false, 0},
        {qm::dfBinary, "binary", "Lab Binary 1", 8103, 153, "", true, 0},
        {qm::dfCgi, "cgi", "Lab CGI 1", 8104, 154, "", true, 0},
        {qm::dfVendorLib, "vendor", "Lab Vendor 1", 8105, 155, "tulve", false, 9105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mac = CameraOf(c.name);
        ASSERT_FALSE(mac.empty()) << Sim("list");
        // DNS servers other than the ones every write sets, so that the write shows.
        ASSERT_EQ(Sim("set " + mac + " dns1=9.9.9.9,dns2=149.112.112.112").rfind("OK", 0), 0u);
        const auto before = Show(mac);
        ASSERT_FALSE(before.empty());
        ASSERT_NO_FATAL_FAILURE(Select(mac));
        qm::TAdvEditor& e = adv->Editor();
        e.PageControl->setCurrentWidget(e.tabBase);
        ASSERT_FALSE(e.btnApply->isEnabled()) << "nothing changed yet";
        ASSERT_EQ(e.cmbIPAss->currentData().toInt(), 2) << "the simulator's cameras have fixed addresses";

        EXPECT_EQ(e.edName->isReadOnly(), c.newName == nullptr);
        if (c.newName) {
            e.edName->clear();
            QTest::keyClicks(e.edName, c.newName);
        }
        e.edPort->setValue(c.newPort);
        if (c.newDataPort) {
            ASSERT_FALSE(e.edDataPort->isHidden());
            e.edDataPort->setValue(c.newDataPort);
        }
        QLineEdit* host = e.edIP->Part(3);
        host->selectAll();
        QTest::keyClicks(host, QString::number(c.newHost));
        const std::string newIp = "192.168.77." + std::to_string(c.newHost);
        ASSERT_EQ(e.edIP->Text().toStdString(), newIp);
        ASSERT_TRUE(e.btnApply->isEnabled());
        AdvShot(*window, std::string(c.name) + "-1-edited");

        asked.clear();
        editorBoxes.clear();
        e.btnApply->click();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].family, c.family);
        EXPECT_EQ(asked[0].user, "admin");
        EXPECT_EQ(asked[0].password, c.prefilledPassword);
        EXPECT_TRUE(editorBoxes.empty()) << editorBoxes[0].text.toStdString();

        auto expected = before;
        if (c.newName) expected["name"] = c.newName;
        expected["http"] = std::to_string(c.newPort);
        expected["ip"] = newIp;
        expected["dns1"] = "8.8.8.8";
        if (c.carriesDns2) expected["dns2"] = "208.67.222.222";
        if (c.newDataPort) expected["dataport"] = std::to_string(c.newDataPort);
        ASSERT_TRUE(WaitFor([&] { return Show(mac)["ip"] == newIp; }, 10000)) << Sim("show " + mac);
        EXPECT_EQ(Show(mac), expected);

        // Back in the list at its new settings once it answers again after its restart.
        ASSERT_TRUE(WaitFor(
            [&] {
                const TDevInfo* d = Found(mac);
                return d && d->IP == newIp && d->HttpPort == c.newPort &&
                       (!c.newName || d->Name == c.newName);
            },
            15000))
            << (Found(mac) ? Found(mac)->IP + ":" + std::to_string(Found(mac)->HttpPort)
                           : std::string("not listed"));
        ASSERT_NO_FATAL_FAILURE(Select(mac));
        EXPECT_EQ(e.edIP->Text().toStdString(), newIp);
        EXPECT_EQ(e.edPort->value(), c.newPort);
        EXPECT_EQ(e.edUrl->text().toStdString(), "http://" + newIp + ":" + std::to_string(c.newPort));
        AdvShot(*window, std::string(c.name) + "-2-applied");
    }
}

// A CGI camera takes a firmware file by HTTP upload from the upgrade dialog, restarts and is listed
// again; a CTP camera takes a package through the socket session (a "version" file among its records),
// restarts with the new version, and the list shows that version.
TEST_F(LabAdvanced, UpgradeDialogUpgradesACgiAndACtpCamera) {
    {
        SCOPED_TRACE("cgi");
        const std::string mac = CameraOf("cgi");
        ASSERT_NO_FATAL_FAILURE(Select(mac));
        const TDevInfo cam = *Found(mac);
        const long uploads = Stat("cgi.uploads");
        ASSERT_GE(uploads, 0) << Sim("stats");
        UpgradeRun run;
        const std::string file = WriteFile("cgi-system.bin", Bytes(70000, 1)).string();
        UseUpgradeDialog(run, file, true, "cgi-upgrade");
        asked.clear();
        ClickUpgrade("cgi-upgrade");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].password, "");
        ASSERT_EQ(run.requests.size(), 1u);
        EXPECT_EQ(run.requests[0].family, qm::dfCgi);
        EXPECT_EQ(run.requests[0].host.toStdString(), cam.IP);
        EXPECT_EQ(run.requests[0].port, cam.HttpPort);
        EXPECT_EQ(run.requests[0].user, "admin");
        EXPECT_EQ(run.requests[0].password, "admin");
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].text, qm::Tr("IDS_UPGRADESUCC"));
        EXPECT_EQ(Stat("cgi.uploads"), uploads + 1);
        // Dropped from the list and found again after its restart.
        ASSERT_TRUE(WaitFor([&] { return Found(mac) != nullptr; }, 15000));
        EXPECT_EQ(Found(mac)->IP, cam.IP);
    }
    {
        SCOPED_TRACE("ctp");
        const std::string mac = CameraOf("ctp");
        ASSERT_NO_FATAL_FAILURE(Select(mac));
        const TDevInfo cam = *Found(mac);
        const std::string oldVersion = Show(mac)["version"];
        const std::string newVersion = "9.4.7-lab";
        ASSERT_NE(oldVersion, newVersion);
        const long upgrades = Stat("ctp.upgrades");
        UpgradeRun run;
        UseUpgradeDialog(run, CtpPackage("ctp-ok.pk2", newVersion, 30000), true, "ctp-upgrade");
        asked.clear();
        ClickUpgrade("ctp-upgrade");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].password, "tulve");
        ASSERT_EQ(run.requests.size(), 1u);
        EXPECT_EQ(run.requests[0].host.toStdString(), cam.IP);
        EXPECT_EQ(run.requests[0].port, cam.HttpPort);
        EXPECT_TRUE(run.filter.contains("*.pk2")) << run.filter.toStdString();
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].text, qm::Tr("IDS_UPGRADESUCC"));
        EXPECT_EQ(run.bytesTotal, 30000u + newVersion.size());
        EXPECT_EQ(run.bytesDone, run.bytesTotal);
        EXPECT_EQ(run.phases.back(), qm::upgrade::TUpgradePhase::Done);
        EXPECT_EQ(Show(mac)["version"], newVersion);
        EXPECT_EQ(Stat("ctp.upgrades"), upgrades + 1);
        ASSERT_TRUE(WaitFor([&] { return Found(mac) && Found(mac)->Version == newVersion; }, 15000))
            << (Found(mac) ? Found(mac)->Version : std::string("not listed"));
        ASSERT_NO_FATAL_FAILURE(Select(mac));
        adv->Editor().PageControl->setCurrentWidget(adv->Editor().tabOther);
        EXPECT_EQ(adv->Editor().edVersion->text().toStdString(), newVersion);
        AdvShot(*window, "ctp-upgrade-4-listed");
    }
}

// A CTP camera that drops the transfer half-way: the dialog says the upgrade failed and that the camera
// may wait in its upgrade mode, never success; the camera keeps its version and its row.
TEST_F(LabAdvanced, DroppedCtpTransferEndsInAClearFailure) {
    const std::string mac = CameraOf("ctp");
    ASSERT_NO_FATAL_FAILURE(Select(mac));
    const std::string oldVersion = Show(mac)["version"];
    ASSERT_EQ(Sim("set " + mac + " upgdrop=8000").rfind("OK", 0), 0u);
    const long fails = Stat("ctp.upgradefails");
    UpgradeRun run;
    UseUpgradeDialog(run, CtpPackage("ctp-drop.pk2", "9.9.9-never", 30000), true, "ctp-drop");
    ClickUpgrade("ctp-drop");
    Sim("set " + mac + " upgdrop=never");

    ASSERT_EQ(run.requests.size(), 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    const QString text = run.boxes[0].text;
    EXPECT_TRUE(text.startsWith(qm::Tr("IDS_UPGRADEFAIL"))) << text.toStdString();
    EXPECT_TRUE(text.contains(qm::Tr("IDS_UPG_INUPGRADEMODE"))) << text.toStdString();
    EXPECT_EQ(run.boxes[0].style & qm::mbIconError, qm::mbIconError);
    EXPECT_LT(run.bytesDone, run.bytesTotal);
    EXPECT_EQ(Show(mac)["version"], oldVersion);
    EXPECT_EQ(Stat("ctp.upgradefails"), fails + 1);
    // A failed upgrade leaves the list as it was.
    EXPECT_NE(Found(mac), nullptr);
    AdvShot(*window, "ctp-drop-4-after");
}

// A CGI camera that takes uploads slowly: Cancel in the middle of the upload stops it at once, the
// dialog says the camera keeps its firmware, and the camera indeed took nothing: no upload counted, no
// restart, the same version, still listed.
TEST_F(LabAdvanced, CancelledHttpUploadLeavesTheCameraAsItWas) {
    const std::string mac = CameraOf("cgi");
    ASSERT_NO_FATAL_FAILURE(Select(mac));
    const std::string version = Show(mac)["version"];
    const long uploads = Stat("cgi.uploads");
    ASSERT_GE(uploads, 0) << Sim("stats");
    ASSERT_EQ(Sim("set " + mac + " uploadrate=400000").rfind("OK", 0), 0u);
    // 12 MB at 400 kB/s: half a minute for the whole file, more than the dialog's 10 s time-out.
    const std::string file = WriteFile("cgi-slow.bin", Bytes(12u << 20, 2)).string();
    UpgradeRun run;
    bool cancelled = false;
    qint64 stoppedMs = -1;
    UseUpgradeDialog(run, file, true, "cgi-cancel", [&](qm::TfrmUpgradeSoft& dlg) {
        // Under way: the bar moved (the camera has read part of the file).
        const auto moved = [&] { return dlg.pbUpgrade->maximum() > 0 && dlg.pbUpgrade->value() >= 50; };
        if (!WaitFor(moved, 10000)) return;
        AdvShot(dlg, "cgi-cancel-2-sending");
        QElapsedTimer clock;
        clock.start();
        dlg.btnCancel->click();
        cancelled = dlg.GetState() == qm::TfrmUpgradeSoft::State::Stopping;
        AdvShot(dlg, "cgi-cancel-2-stopping");
        if (WaitFor([&] { return !dlg.Busy(); }, 10000)) stoppedMs = clock.elapsed();
    });
    ClickUpgrade("cgi-cancel");
    Sim("set " + mac + " uploadrate=400000");

    EXPECT_TRUE(cancelled);
    EXPECT_GE(stoppedMs, 0);
    EXPECT_LT(stoppedMs, 3000);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, qm::Tr("IDS_UPG_STOPPED"));
    EXPECT_EQ(run.boxes[0].style & qm::mbIconInformation, qm::mbIconInformation);
    EXPECT_EQ(Stat("cgi.uploads"), uploads);
    EXPECT_EQ(Show(mac)["version"], version);
    // Not dropped from the list for a restart: the camera is where it was.
    EXPECT_NE(Found(mac), nullptr);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
