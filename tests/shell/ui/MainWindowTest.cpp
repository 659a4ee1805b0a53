/*
 * Tests of the main window built through MainWindowFixture. They cover start-up state, switching
 * between wizard and advanced mode, keyboard use of the footer links, refusing to close while
 * configuring, the single-instance check, the choice of the first language, the OEM text bar,
 * finding the current camera, camera URLs and opening a browser. Most tests call NewWindow() and
 * Initialize(), then drive the window with QTest clicks and keys or direct calls. They identify
 * the visible page by its object name through Visible(). The expected strings are the English
 * texts unless a test picks another language.
 */
#include "MainWindowFixture.h"
#include "shell/Oem.h"
#include "shell/StrResource.h"
#include "shell/ui/Report.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace qmtest;
using qm::TfrmMain;

namespace {
// QTest clicks at the widget's centre by default, which is enough for the label-style links.
void Click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton);
}
// Returns an empty name when no page is visible, so a failing expectation reports it instead of
// dereferencing null.
QString Visible(const TfrmMain& w) {
    return w.VisiblePage() ? w.VisiblePage()->objectName() : QString();
}
} // namespace

TEST_F(MainWindowFixture, StartsOnTheWelcomePageWithDiscoveryRunning) {
    TfrmMain& w = NewWindow();
    ASSERT_TRUE(w.Initialize());
    EXPECT_EQ(Visible(w), "frmSel_Mode");
    EXPECT_EQ(w.lblCaption->text(), "Welcome to the IP camera setup wizard");
    EXPECT_EQ(w.windowTitle(), "Quillmoor");
    ASSERT_NE(w.Discovery(), nullptr);
    EXPECT_EQ(w.Discovery()->GetState(), qm::TDiscoveryManager::State::Running);
    EXPECT_FALSE(w.Image1->isVisibleTo(&w)); // no logo file
    EXPECT_FALSE(w.Panel3->isVisibleTo(&w)); // no OEM file
    EXPECT_EQ(w.LanguageList().size(), 5);
}

TEST_F(MainWindowFixture, ModeSwitchAndPageNavigation) {
    TfrmMain& w = NewWindow();
    ASSERT_TRUE(w.Initialize());
    // Before any switch the link reads "Advance", but after a round trip it reads "Advance Mode".
    // The two assertions pin down both captions.
    EXPECT_EQ(w.lblAdv->text(), "Advance");
    Click(w.lblAdv);
    EXPECT_EQ(Visible(w), "frmAdv_Main");
    EXPECT_EQ(w.lblAdv->text(), "Wizard Mode");
    Click(w.lblAdv);
    EXPECT_EQ(Visible(w), "frmSel_Mode");
    EXPECT_EQ(w.lblAdv->text(), "Advance Mode");

    // Showing the visible page again runs no show handler and keeps it.
    int shows = 0;
    QObject::connect(w.Page("TfrmSel_Mode"), &qm::TfrmPageBase::shown, [&] { ++shows; });
    // Page names are matched without regard to case: the all-lower-case name still finds
    // TfrmSel_Mode. Because that page is already visible, its shown signal must not fire.
    w.ShowPage("tfrmsel_mode");
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(Visible(w), "frmSel_Mode");

    // Jumps straight into the wizard steps. GoNext goes PortForward -> SelAccess -> DevList, but
    // GoBack from DevList lands on frmEsy_Line rather than SelAccess, so going back is not simply
    // the reverse of going forward.
    w.ShowPage("TfrmEsy_PortForward");
    EXPECT_EQ(w.lblCaption->text(), "Step 7:Port Forwarding");
    w.VisiblePage()->GoNext();
    EXPECT_EQ(Visible(w), "frmEsy_SelAccess");
    w.VisiblePage()->GoNext();
    EXPECT_EQ(Visible(w), "frmEsy_DevList");
    EXPECT_EQ(w.CameraNumber, 3);
    w.VisiblePage()->GoBack();
    EXPECT_EQ(Visible(w), "frmEsy_Line");
}

TEST_F(MainWindowFixture, FooterLinksWorkFromTheKeyboard) {
    TfrmMain& w = NewWindow();
    ASSERT_TRUE(w.Initialize());
    w.show();
    // The cast gives the initializer list a single element type.
    for (QWidget* link : {static_cast<QWidget*>(w.lblAdv), static_cast<QWidget*>(w.lblClose)})
        EXPECT_TRUE(link->focusPolicy() & Qt::TabFocus) << link->objectName().toStdString();
    // Space and Return both activate a link, and each activation toggles the mode, so the two
    // presses make a round trip.
    QTest::keyClick(w.lblAdv, Qt::Key_Space);
    EXPECT_EQ(Visible(w), "frmAdv_Main");
    QTest::keyClick(w.lblAdv, Qt::Key_Return);
    EXPECT_EQ(Visible(w), "frmSel_Mode");
    QTest::keyClick(w.lblAdv, Qt::Key_A); // other keys do nothing
    EXPECT_EQ(Visible(w), "frmSel_Mode");

    // A disabled link looks disabled and does nothing.
    w.lblAdv->setEnabled(false);
    // Disabling the link removes both its underline and its hand cursor. Re-enabling it brings the
    // underline back.
    EXPECT_FALSE(w.lblAdv->font().underline());
    EXPECT_NE(w.lblAdv->cursor().shape(), Qt::PointingHandCursor);
    Click(w.lblAdv);
    EXPECT_EQ(Visible(w), "frmSel_Mode");
    w.lblAdv->setEnabled(true);
    EXPECT_TRUE(w.lblAdv->font().underline());

    // Keypad Enter carries KeypadModifier and must also activate the close link, which hides the
    // window.
    QTest::keyClick(w.lblClose, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowFixture, CloseIsRefusedWhileConfiguring) {
    TfrmMain& w = NewWindow();
    ASSERT_TRUE(w.Initialize());
    w.show();
    // While Configuring is true, close() returns false and sends IDS_CLOSEBUSY through the
    // set-up's warn callback. Once the flag is cleared, close() succeeds.
    w.Configuring = true;
    EXPECT_FALSE(w.close());
    ASSERT_EQ(warnings.size(), 1u); // it says why instead of doing nothing
    EXPECT_EQ(warnings[0].first.toStdString(), qm::GetStrRes("IDS_CLOSEBUSY"));
    w.Configuring = false;
    EXPECT_TRUE(w.close());
}

TEST_F(MainWindowFixture, SecondInstanceWarnsAndLeavesTheFirstOnesFiles) {
    TfrmMain& first = NewWindow();
    ASSERT_TRUE(first.Initialize());
    // Keeps the first window's language file path to check later that the failed second start did
    // not delete it.
    std::string firstFile = first.Strings().LangFilePath();

    TfrmMain& second = NewWindow();
    // Both windows are built from the same fixture folders. The second Initialize() fails and
    // reports the already-running warning with the caption "Warning".
    EXPECT_FALSE(second.Initialize());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, "Quillmoor has been already running.");
    EXPECT_EQ(warnings[0].second, "Warning");
    // Destroys the second window the way the end of its process would. The first window's file and
    // the global string resource must both survive that.
    windows.pop_back(); // the second process ends

    EXPECT_TRUE(fs::exists(firstFile));
    EXPECT_EQ(qm::GetStrRes("IDS_WARNING"), "Warning");
}

// Each row gives a locale, the user option file and the program option file, followed by the
// expected language code. The user file wins over the program file, which wins over the locale:
// the zh_CN row with user lan=pl and program lan=cn gives pl. ja_JP falls back to en even though
// LanguageFromLocale maps it to jp. A stored code with no language file also falls back to en.
TEST_F(MainWindowFixture, FirstLanguageFromTheOptionFileOrTheLocale) {
    struct {
        const char* locale;
        std::string userOption, progOption;
        std::string expected;
    } cases[] = {
        {"zh_CN", "", "", "cn"},
        {"ja_JP", "", "", "en"}, // no Japanese file
        {"zh_TW", "", "", "b5"},
        {"zh_CN", "[Global]\r\nlan=pl\r\n", "[Global]\r\nlan=cn\r\n", "pl"},
        {"en_US", "", "[Global]\r\nlan=kr\r\n", "kr"},
        {"en_US", "[Global]\r\nlan=xx\r\n", "", "en"}, // a stored code without a file
    };
    for (const auto& c : cases) {
        // Both option files are removed first so that a file from the previous row cannot leak
        // into this one.
        fs::remove(root / "user" / "option.ini");
        fs::remove(root / "prog" / "option.ini");
        if (!c.userOption.empty()) WriteFile("user", "option.ini", c.userOption);
        if (!c.progOption.empty()) WriteFile("prog", "option.ini", c.progOption);
        TfrmMain& w = NewWindow(c.locale);
        ASSERT_TRUE(w.Initialize()) << c.locale;
        EXPECT_EQ(w.Strings().Code(), c.expected) << c.locale << " " << c.userOption;
        EXPECT_FALSE(qm::GetStrRes("IDS_WARNING").empty());
        // Clearing the windows makes each row's window the only instance again. Otherwise
        // Initialize() would fail as a second instance.
        windows.clear();
    }
}

// The command line's language and advanced start hold for the run only: the stored choices stay.
TEST_F(MainWindowFixture, LanguageAndAdvancedStartForOneRunLeaveTheOptionFile) {
    // Afterwards the option file must still hold exactly these bytes, CRLFs included.
    const std::string stored = "[Global]\r\nlan=cn\r\n[DevFind]\r\nadvmode=0\r\n";
    WriteFile("user", "option.ini", stored);
    TfrmMain& w = NewWindow("en_US", [](qm::TMainSetup& s) {
        s.language = "pl";
        s.advanced = true;
    });
    ASSERT_TRUE(w.Initialize());
    EXPECT_EQ(w.Strings().Code(), "pl");
    // s.advanced overrides the stored advmode=0, and s.language overrides the stored lan=cn.
    EXPECT_EQ(Visible(w), "frmAdv_Main");
    // The welcome page was created (with its language box and advanced check box) on the way.
    ASSERT_NE(w.Page("TfrmSel_Mode"), nullptr);
    std::ifstream in(root / "user" / "option.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored);
}

TEST_F(MainWindowFixture, AdvancedModeStartAndOemTextBar) {
    WriteFile("prog", "option.ini", "[DevFind]\r\nadvmode=1\r\n");
    // The OEM file's section, key and value are each passed through Cipher and then Hex. The
    // window must read them back and show the website value in Panel3.
    WriteFile("prog", "oemopt.dat",
              "[" + qm::oem::Hex(qm::oem::Cipher("Setting")) + "]\r\n" +
                  qm::oem::Hex(qm::oem::Cipher("website")) + "=" +
                  qm::oem::Hex(qm::oem::Cipher("www.dealer.example")) + "\r\n");
    TfrmMain& w = NewWindow();
    ASSERT_TRUE(w.Initialize());
    EXPECT_EQ(Visible(w), "frmAdv_Main");
    // Because the window starts in advanced mode, the link names wizard mode from the first frame.
    // After one click it reads "Advance Mode".
    EXPECT_EQ(w.lblAdv->text(), "Wizard Mode"); // it names the other mode from the start
    Click(w.lblAdv);
    EXPECT_EQ(Visible(w), "frmSel_Mode");
    EXPECT_EQ(w.lblAdv->text(), "Advance Mode");
    EXPECT_TRUE(w.Panel3->isVisibleTo(&w));
    EXPECT_EQ(w.Panel3->text(), "www.dealer.example");
}

TEST_F(MainWindowFixture, CurrentCameraIsFoundByItsMacOnly) {
    TfrmMain& w = NewWindow();
    ASSERT_TRUE(w.Initialize());
    qm::TDevInfo a, b;
    a.Family = b.Family = qm::dfCtp;
    a.Mac = "AAAAAAAAAAAA";
    b.Mac = "BBBBBBBBBBBB";
    // Both cameras share one IP, so only the MAC can tell them apart.
    a.IP = b.IP = "192.168.1.88"; // factory address shared by both
    w.Discovery()->MergeDevice(a);
    w.Discovery()->MergeDevice(b);
    w.SelMac = "BBBBBBBBBBBB";
    w.SelIP = "192.168.1.88";
    ASSERT_NE(w.CurrentCamera(), nullptr);
    EXPECT_EQ(w.CurrentCamera()->Mac, "BBBBBBBBBBBB");
    w.Discovery()->RemoveDevice(w.CurrentCamera());
    // Once the selected camera is removed, the lookup yields null, even though SelIP still matches
    // camera a.
    EXPECT_EQ(w.CurrentCamera(), nullptr); // never the other camera at the same address
}

TEST(CameraUrls, LanAndDdnsAddresses) {
    qm::TDevInfo r;
    r.IP = "10.0.0.5";
    r.HttpPort = 80;
    EXPECT_EQ(TfrmMain::CameraLanUrl(r), "http://10.0.0.5");
    r.HttpPort = 81;
    EXPECT_EQ(TfrmMain::CameraLanUrl(r), "http://10.0.0.5:81");

    r.DdnsUser = "cam42";
    r.DdnsServer = "abc";
    EXPECT_EQ(TfrmMain::CameraDdnsUrl(r), "");
    r.DdnsServer = "ddns.vendor.example:808";
    EXPECT_EQ(TfrmMain::CameraDdnsUrl(r), "http://cam42.vendor.example");
    r.PortMapMode = 1;
    EXPECT_EQ(TfrmMain::CameraDdnsUrl(r), "http://cam42.vendor.example:81");
    // Values from the network that are no host names make no address for the browser.
    for (auto [user, server] : {std::pair{"cam42", "ddns.evil.example/#"},
                                {"cam42", "ddns.vendor.example@evil"},
                                {"evil.example/#", "ddns.vendor.example"},
                                {"a b", "ddns.vendor.example"},
                                {"cam42", "x.y?z"}}) {
        r.DdnsUser = user;
        r.DdnsServer = server;
        EXPECT_EQ(TfrmMain::CameraDdnsUrl(r), "") << user << " " << server;
    }
}

TEST(LanguageFromLocale, TakesThePlaceOfTheCodePage) {
    // The encoding suffix is ignored, zh_HK maps like zh_TW to b5, and an unknown locale such as C
    // gives en.
    EXPECT_EQ(TfrmMain::LanguageFromLocale("zh_CN.UTF-8"), "cn");
    EXPECT_EQ(TfrmMain::LanguageFromLocale("zh_HK"), "b5");
    EXPECT_EQ(TfrmMain::LanguageFromLocale("ja_JP"), "jp");
    EXPECT_EQ(TfrmMain::LanguageFromLocale("it_IT"), "Ita");
    EXPECT_EQ(TfrmMain::LanguageFromLocale("C"), "en");
}

TEST_F(MainWindowFixture, OpenWithoutABrowserSaysSo) {
    TfrmMain& w = NewWindow();
    ASSERT_TRUE(w.Initialize());
    w.show();
    QString said;
    // A zero timer runs inside the message box's modal event loop. It reads the box's text and
    // accepts it; without it, OpenInBrowser would block the test.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = box->text();
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            box->accept();
        }
    });
    // The opener returning false counts as failure. OpenInBrowser then shows a critical box naming
    // the URL and returns false. With an opener that succeeds, it returns true and shows no box.
    EXPECT_FALSE(qm::OpenInBrowser("http://192.168.1.20:81", &w, [](const QUrl&) { return false; }));
    EXPECT_TRUE(said.contains("http://192.168.1.20:81")) << said.toStdString();
    EXPECT_TRUE(qm::OpenInBrowser("http://192.168.1.20", &w, [](const QUrl&) { return true; }));
}
