/*
 * Test fixture that gives each test its own folder tree and builds main windows that use it. SetUp
 * makes per-process, per-test folders for program, user, temp and runtime files. Setup() points a
 * TMainSetup at those folders, collects warnings in the warnings vector instead of showing them,
 * and uses loopback discovery. NewWindow() builds a window from that set-up, registers every page
 * and keeps the window in windows. TearDown destroys the windows before it deletes the tree.
 */
#pragma once
// A main window with every page registered, in folders of its own, discovering only on loopback.

#include "advanced/AdvMain.h"
#include "discovery/DiscoveryManager.h"
#include "protocols/HandOver.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/PageBase.h"
#include "wizard/WizardPages.h"

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace qmtest {

namespace fs = std::filesystem;

inline qm::TDiscoveryConfig LoopbackDiscovery() {
    // Port 45000 on loopback. The window's cgiNet and every advanced page built by NewWindow get
    // their settings from this one call, so they always agree.
    return qm::TDiscoveryConfig::Loopback(45000);
}

class MainWindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name both go into the folder name, so parallel test
        // processes and different tests never share files.
        root = fs::temp_directory_path() / ("qm-ui-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes anything left by an earlier run that had the same pid and test name.
        fs::remove_all(root);
        for (const char* d : {"prog", "user", "tmp", "run"})
            fs::create_directories(root / d);
        // Leaves the runtime folder with owner-only permissions (rwx for the owner, nothing for
        // others).
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    void TearDown() override {
        // Windows are destroyed before the tree is removed, so no window outlives the folders its
        // set-up names.
        windows.clear();
        fs::remove_all(root);
    }

    qm::TMainSetup Setup(const QString& locale = "en_US") {
        qm::TMainSetup s;
        s.handOver = &handOver;
        s.programDir = QString::fromStdString((root / "prog").string());
        s.userDir = QString::fromStdString((root / "user").string());
        s.tempDir = QString::fromStdString((root / "tmp").string());
        s.runtimeDir = QString::fromStdString((root / "run").string());
        s.localeName = locale;
        s.cgiNet = LoopbackDiscovery().cgi;
        // Records each warning as a (text, caption) pair so tests can count and compare them. The
        // lambda captures this, so the set-up must not outlive the fixture.
        s.warn = [this](const QString& text, const QString& caption) { warnings.push_back({text, caption}); };
        return s;
    }

    // A new main window with every page registered; Initialize() is left to the test. adjust, when
    // given, changes the set-up first.
    qm::TfrmMain& NewWindow(const QString& locale = "en_US",
                            const std::function<void(qm::TMainSetup&)>& adjust = {}) {
        qm::TMainSetup setup = Setup(locale);
        if (adjust) adjust(setup);
        windows.push_back(std::make_unique<qm::TfrmMain>(std::move(setup)));
        qm::TfrmMain& w = *windows.back();
        qm::RegisterWizardPages(w);
        w.RegisterPage("TfrmAdv_Main",
                       [](qm::TfrmMain* m) { return new qm::TfrmAdv_Main(m, LoopbackDiscovery()); });
        return w;
    }

    void WriteFile(const char* dir, const char* name, const std::string& text) {
        std::ofstream(root / dir / name, std::ios::binary) << text;
    }

    fs::path root;
    qm::THandOver handOver{[] {}};
    std::vector<std::pair<QString, QString>> warnings;
    std::vector<std::unique_ptr<qm::TfrmMain>> windows;
};

} // namespace qmtest
