// The upgrade dialog against fake cameras on 127.0.0.1: an HTTP camera for the uploads and a CTP
// camera for the socket upgrade. Files that must not be sent never reach a camera. Upgrade() returns
// at once; the tests wait (bounded) for the transfer to end.

#include "upgrade/ui/UpgradeDialog.h"

#include "discovery/DevInfo.h"
#include "shell/ui/MainWindowFixture.h"
#include "shell/ui/Translate.h"
#include "support/CtpTestServer.h"
#include "support/HttpTestServer.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <cstring>

using namespace qmtest;
using namespace std::chrono_literals;
using qm::TfrmUpgradeSoft;
using Clock = std::chrono::steady_clock;

namespace {

// The upgrade dialog is driven against fake cameras on the loopback interface: HttpTestServer
// receives the HTTP uploads and CtpTestServer the socket upgrade. Each test builds a dialog
// through the fixture's Dialog(), which sets the camera, shortens the timings and swaps the
// message box and file picker for recorders, so nothing modal blocks. Since Upgrade() returns at
// once, the tests spin the event loop with a bounded qWaitFor until Busy() is false. They then
// check the message boxes, the dialog state and what the fake camera received. Put32 appends a
// value as four little-endian bytes; for 1 that is 01 00 00 00.
void Put32(std::string& s, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}

// A PK2 package with one FILE record.
std::string Package(const std::string& name, const std::string& data) {
    // Layout: the 4-byte "PK2\0" header, 20 zero bytes, a record count of 1, the type "FILE", 16
    // zero bytes, the record length, then a name length, the name, a data length and the data.
    std::string p("PK2\0", 4);
    p += std::string(20, '\0');
    Put32(p, 1);
    p += "FILE";
    p += std::string(16, '\0');
    // The record length covers both 4-byte length fields plus the name and data, e.g. "fw.img"
    // with 100 bytes gives 6 + 100 + 8 = 114.
    Put32(p, static_cast<std::int32_t>(name.size() + data.size() + 8));
    Put32(p, static_cast<std::int32_t>(name.size()));
    p += name;
    Put32(p, static_cast<std::int32_t>(data.size()));
    p += data;
    return p;
}

// One recorded message box, in the order the dialog showed them.
struct Box {
    QString text, caption;
};

class UpgradeDialogTest : public MainWindowFixture {
  protected:
    std::unique_ptr<TfrmUpgradeSoft> Dialog(int family, std::uint16_t port) {
        // The main window is created and initialised once per fixture and shared by every dialog
        // the test makes.
        if (!main) {
            main = &NewWindow();
            EXPECT_TRUE(main->Initialize());
        }
        auto dlg = std::make_unique<TfrmUpgradeSoft>(main);
        // The user is given with spaces around it, so the upload tests can check that the account
        // is trimmed.
        dlg->SetCamera(family, "127.0.0.1", port, " admin ", "pw");
        // Stands in for the modal message box: records text and caption, and answers OK at once.
        dlg->messageBox = [this](const QString& text, const QString& caption, int) {
            boxes.push_back({text, caption});
            return qm::idOk;
        };
        dlg->httpTimeout = std::chrono::milliseconds(3000);
        auto& t = dlg->sessionOptions.timings;
        t.connect = t.send = t.reply = std::chrono::milliseconds(2000);
        t.modeSwitch = t.afterTransfer = t.restart = t.retryInterval = t.afterReturn =
            std::chrono::milliseconds(50);
        t.returnAttempts = 2;
        return dlg;
    }
    // Writes the file under root/tmp and returns its full path for the edit field.
    QString File(const char* name, const std::string& bytes) {
        WriteFile("tmp", name, bytes);
        return QString::fromStdString((root / "tmp" / name).string());
    }
    // Presses Upgrade and waits until the check and transfer it started have ended.
    static void UpgradeAndWait(TfrmUpgradeSoft& dlg) {
        dlg.Upgrade();
        // Spins the event loop for at most 20 s, so the worker's completion reaches the dialog.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 20000));
    }
    // An upload of a file of `size` bytes to a camera that reads the body at about 400 KB/s (the whole
    // file would take 20 s), running until the camera has read at least `read` bytes of it.
    std::unique_ptr<TfrmUpgradeSoft> SlowUploadUnderWay(qm::test::HttpTestServer& camera, std::size_t size,
                                                        std::size_t read) {
        // 16 KB every 40 ms is about 400 KB/s, so the 8 MiB files below would take about 20 s to
        // read in full.
        camera.SetBodyPace(16 * 1024, 40ms);
        auto dlg = Dialog(qm::dfBinary, camera.Port());
        dlg->httpTimeout = 30s;
        dlg->RadioButton1->setChecked(true);
        dlg->Edit1->setText(File("big.bin", std::string(size, 'f')));
        dlg->show();
        dlg->BitBtn2->click();
        // Checked right after the click, so a dialog that blocked until the upload ended would
        // fail here.
        EXPECT_EQ(dlg->GetState(), TfrmUpgradeSoft::State::Uploading); // returned at once
        EXPECT_TRUE(QTest::qWaitFor([&] { return camera.BodyBytesRead() >= read; }, 10000));
        return dlg;
    }

    qm::TfrmMain* main = nullptr;
    std::vector<Box> boxes;
};

} // namespace

TEST_F(UpgradeDialogTest, MoISystemFirmwareGoesUpWithTheAccountInTheQuery) {
    qm::test::HttpTestServer camera(qm::test::canned::Always(qm::test::canned::Status(200, "ok")));
    auto dlg = Dialog(qm::dfMoI, camera.Port());
    dlg->RadioButton1->setChecked(true);
    // Both the path and the account carry surrounding spaces; the query below shows them trimmed.
    dlg->Edit1->setText(" " + File("fw.bin", "BNEG-firmware") + " ");
    UpgradeAndWait(*dlg);
    ASSERT_EQ(camera.RequestCount(), 1u);
    const auto seen = camera.Requests()[0];
    EXPECT_EQ(seen.method, "POST");
    // The account goes in the query string as user and pwd.
    EXPECT_EQ(seen.target, "/upgrade_firmware.cgi?user=admin&pwd=pw&next_url=reboot.htm");
    EXPECT_NE(seen.Header("Content-Type").find("multipart/form-data"), std::string::npos);
    EXPECT_NE(seen.body.find("name=\"file\""), std::string::npos);
    EXPECT_NE(seen.body.find("BNEG-firmware"), std::string::npos);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, qm::Tr("IDS_UPGRADESUCC"));
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

TEST_F(UpgradeDialogTest, UnsuitableFilesAreRefusedBeforeAByteIsSent) {
    qm::test::HttpTestServer camera(qm::test::canned::Always(qm::test::canned::Status(200, "ok")));
    struct Case {
        const char* what;
        int family;
        bool system;
        std::string bytes; // empty: no file at all
    } cases[] = {
        {"MO_I web pages with the system magic", qm::dfMoI, false, "BNEG-firmware"},
        {"MO_I system firmware without magic", qm::dfMoI, true, "XXXX-firmware"},
        {"CGI, shorter than 4 bytes", qm::dfCgi, true, "abc"},
        {"binary, no such file", qm::dfBinary, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        auto dlg = Dialog(c.family, camera.Port());
        // RadioButton1 selects system firmware, so the magic-prefix checks apply only when it is
        // checked.
        dlg->RadioButton1->setChecked(c.system);
        const std::string name = "f" + std::to_string(n++) + ".bin";
        dlg->Edit1->setText(c.bytes.empty() ? QString::fromStdString((root / "missing.bin").string())
                                            : File(name.c_str(), c.bytes));
        UpgradeAndWait(*dlg);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, qm::Tr("IDS_ERRFILE"));
        EXPECT_EQ(boxes[0].caption, qm::Tr("IDS_ERROR"));
        EXPECT_NE(dlg->result(), QDialog::Accepted);
    }
    // One shared camera for all four cases, and none of them may reach it.
    EXPECT_EQ(camera.RequestCount(), 0u);
}

TEST_F(UpgradeDialogTest, FailedUploadTellsAndStaysOpen) {
    qm::test::HttpTestServer camera(qm::test::canned::Always(qm::test::canned::Status(500)));
    auto dlg = Dialog(qm::dfBinary, camera.Port());
    dlg->Edit1->setText(File("web.bin", "anything"));
    UpgradeAndWait(*dlg);
    ASSERT_EQ(camera.RequestCount(), 1u);
    // A binary camera with RadioButton1 unchecked gets its upload at this path.
    EXPECT_EQ(camera.Requests()[0].Path(), "/cgi-bin/upgrade_htmls.cgi");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, qm::Tr("IDS_UPGRADEFAIL"));
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->GetState(), TfrmUpgradeSoft::State::Idle);
    // After a failure the dialog returns to Idle with the Upgrade button enabled, so the user can
    // retry.
    EXPECT_TRUE(dlg->BitBtn2->isEnabled());
}

TEST_F(UpgradeDialogTest, CtpPackageIsCheckedWholeBeforeTheCameraIsTouched) {
    qm::test::CtpTestServer camera([](const qm::test::CtpRequest&) { return qm::test::CtpReply{}; });
    auto dlg = Dialog(qm::dfCtp, camera.Port());

    // No file chosen: the button does nothing.
    dlg->Edit1->setText("");
    // An empty path or a missing file leaves the dialog idle and shows no box.
    dlg->Upgrade();
    EXPECT_FALSE(dlg->Busy());
    dlg->Edit1->setText(QString::fromStdString((root / "none.pk2").string()));
    dlg->Upgrade();
    EXPECT_FALSE(dlg->Busy());
    EXPECT_TRUE(boxes.empty());

    std::string cut = Package("fw.img", std::string(100, 'x'));
    cut.resize(cut.size() - 10);
    // Too short for a header, truncated by 10 bytes, and headed by the wrong magic: each must be
    // refused while reading the package.
    for (const std::string& bytes : {std::string("PK"), cut, std::string("BNEG") + std::string(60, 'x')}) {
        boxes.clear();
        dlg->Edit1->setText(File("bad.pk2", bytes));
        UpgradeAndWait(*dlg);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.startsWith(qm::Tr("IDS_UPGRADEFAIL")));
        EXPECT_TRUE(boxes[0].text.contains(qm::Tr("IDS_UPG_BADPACKAGE")));
    }
    // The camera is never contacted, for neither the missing nor the damaged packages.
    EXPECT_EQ(camera.ConnectionCount(), 0);
}

TEST_F(UpgradeDialogTest, CtpUpgradeCanBeCancelledAndSaysWhereTheCameraStands) {
    // The camera takes the connection and never answers the login.
    qm::test::CtpTestServer camera([](const qm::test::CtpRequest&) {
        qm::test::CtpReply r;
        r.kind = qm::test::CtpReply::Kind::Silence;
        return r;
    });
    auto dlg = Dialog(qm::dfCtp, camera.Port());
    // The 30 s reply wait is longer than the 20 s wait below, so only the cancel can end the
    // session in time.
    dlg->sessionOptions.timings.reply = std::chrono::milliseconds(30000); // only the cancel ends the wait
    std::vector<qm::upgrade::TUpgradePhase> phases;
    dlg->progressSeen = [&](const qm::upgrade::TUpgradeProgress& p) {
        phases.push_back(p.phase);
        if (p.phase == qm::upgrade::TUpgradePhase::Login) {
            EXPECT_TRUE(dlg->btnCancel->isVisibleTo(dlg.get()));
            EXPECT_FALSE(dlg->BitBtn3->isEnabled());
            // reject() here runs inside the progress callback while the login waits; the dialog
            // then stays open and idle.
            dlg->reject(); // Escape or the window's close button: cancels, does not close
        }
    };
    dlg->Edit1->setText(File("ok.pk2", Package("fw.img", std::string(3000, 'x'))));
    const auto start = Clock::now();
    dlg->Upgrade();
    EXPECT_TRUE(dlg->Busy()); // the dialog does not wait for the session
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Busy(); }, 20000));
    EXPECT_LT(Clock::now() - start, 20s);
    ASSERT_FALSE(phases.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(qm::Tr("IDS_UPGRADEFAIL")));
    // The login never succeeded, so the message must not say the camera is in upgrade mode.
    EXPECT_FALSE(boxes[0].text.contains(qm::Tr("IDS_UPG_INUPGRADEMODE"))); // it never left its normal mode
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->GetState(), TfrmUpgradeSoft::State::Idle);
    EXPECT_TRUE(dlg->BitBtn3->isEnabled());
    EXPECT_TRUE(dlg->btnCancel->isHidden());
}

TEST_F(UpgradeDialogTest, CancelDuringAnHttpUploadStopsItAtOnceAndTheCameraKeepsItsFirmware) {
    qm::test::HttpTestServer camera(qm::test::canned::Always(qm::test::canned::Status(200, "ok")));
    // 8 MiB, which takes about 20 s at the paced read rate.
    const std::size_t size = 8u << 20;
    auto dlg = SlowUploadUnderWay(camera, size, 256 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    // The dialog kept working while the file went out: the bar shows how far, Cancel is offered.
    EXPECT_GT(dlg->pbUpgrade->value(), 0);
    EXPECT_TRUE(dlg->btnCancel->isVisible());
    EXPECT_FALSE(dlg->BitBtn3->isEnabled());

    dlg->btnCancel->click();
    const auto clicked = Clock::now();
    EXPECT_EQ(dlg->GetState(), TfrmUpgradeSoft::State::Stopping);
    EXPECT_EQ(dlg->lblStatus->text(), qm::Tr("IDS_UPG_CANCELLING"));
    EXPECT_FALSE(dlg->btnCancel->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Busy(); }, 10000));
    // Well under both the 30 s upload time-out and the 20 s full upload, so the cancel, not a
    // time-out or completion, ended it.
    EXPECT_LT(Clock::now() - clicked, 3s); // the upload time-out is 30 s, the whole upload 20 s

    // The camera never gets the whole request, however fast it now reads what is left on the way.
    camera.SetBodyPace(0, 0ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return camera.CutRequestCount() == 1; }, 5000));
    EXPECT_EQ(camera.RequestCount(), 0u);
    EXPECT_LT(camera.BodyBytesRead(), size);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, qm::Tr("IDS_UPG_STOPPED"));
    EXPECT_EQ(boxes[0].caption, qm::Tr("IDS_INFORMATION"));
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->GetState(), TfrmUpgradeSoft::State::Idle);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->BitBtn2->isEnabled());
    EXPECT_TRUE(dlg->btnCancel->isHidden());
}

TEST_F(UpgradeDialogTest, DestroyingTheDialogDuringAnUploadReturnsPromptly) {
    qm::test::HttpTestServer camera(qm::test::canned::Always(qm::test::canned::Status(200, "ok")));
    auto dlg = SlowUploadUnderWay(camera, 8u << 20, 128 * 1024);
    ASSERT_FALSE(HasFatalFailure());
    const auto start = Clock::now();
    // Destroying the dialog must end the upload within 3 s rather than waiting for it to finish.
    dlg.reset();
    EXPECT_LT(Clock::now() - start, 3s);
    QCoreApplication::processEvents(); // nothing of the upload is left to arrive
    // No result is delivered to a destroyed dialog, so no box appears.
    EXPECT_TRUE(boxes.empty());
    camera.SetBodyPace(0, 0ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return camera.CutRequestCount() == 1; }, 5000));
    EXPECT_EQ(camera.RequestCount(), 0u);
}

TEST_F(UpgradeDialogTest, BrowseOffersTheFamilysPackages) {
    auto ctp = Dialog(qm::dfCtp, 80);
    std::vector<QString> filters;
    ctp->pickFile = [&](const QString& filter) {
        filters.push_back(filter);
        return QString::fromStdString((root / "tmp" / "pkg.pk2").string());
    };
    // Browsing twice gives the same pk2 filter both times, and the picked path fills the edit
    // field.
    ctp->Browse();
    ctp->Browse();
    EXPECT_EQ(filters,
              (std::vector<QString>{"Upgrade package(*.pk2)|*.pk2", "Upgrade package(*.pk2)|*.pk2"}));
    EXPECT_EQ(ctp->Edit1->text(), QString::fromStdString((root / "tmp" / "pkg.pk2").string()));

    auto moi = Dialog(qm::dfMoI, 80);
    EXPECT_EQ(moi->FileFilter(), "Upgrade package(*.bin)|*.bin");
    // An empty string from the picker means cancelled, so the field keeps "kept".
    moi->pickFile = [](const QString&) { return QString(); }; // cancelled: the path stays
    moi->Edit1->setText("kept");
    moi->Browse();
    EXPECT_EQ(moi->Edit1->text(), "kept");
}
