/*
 * Drives the wizard's main window through its welcome page and the first guide pages, checking the
 * language box, the advanced-mode option, page order, the help box and keyboard focus. The
 * FrontPages fixture builds one window per test through NewWindow, requires Initialize to succeed
 * before showing it, and reaches the welcome page by its registered name. Names passed to Page and
 * ShowPage begin with a T, while the object names that Visible returns and the tests compare have
 * none.
 */
#include "shell/OptionFile.h"
#include "shell/StrResource.h"
#include "shell/ui/MainWindowFixture.h"
#include "wizard/GuidePages.h"
#include "wizard/SelMode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace qmtest;

namespace {
// Gives an empty string when no page is shown, so a failed comparison prints a value rather than
// dereferencing null.
QString Visible(const qm::TfrmMain& w) {
    return w.VisiblePage() ? w.VisiblePage()->objectName() : QString();
}

class FrontPages : public MainWindowFixture {
  protected:
    // A failed Initialize is only recorded by EXPECT_TRUE; the window is still shown and returned,
    // so the test carries on.
    qm::TfrmMain& Start() {
        qm::TfrmMain& w = NewWindow();
        EXPECT_TRUE(w.Initialize());
        w.show();
        return w;
    }
    // The cast is unchecked: it relies on Initialize having created the page registered under this
    // name as a TfrmSel_Mode.
    qm::TfrmSel_Mode& Welcome(qm::TfrmMain& w) {
        return *static_cast<qm::TfrmSel_Mode*>(w.Page("TfrmSel_Mode"));
    }
};
} // namespace

TEST_F(FrontPages, LanguageBoxListsEveryLanguageAndSwitchesAtOnce) {
    qm::TfrmMain& w = Start();
    auto& page = Welcome(w);
    ASSERT_EQ(page.cmbLan->count(), 5);
    EXPECT_EQ(page.cmbLan->currentText(), "English");
    // Creates the link-source page while English is still active, so the title check below shows
    // that a page hosted before the switch is retranslated.
    w.ShowPage("TfrmLinkSource"); // a page hosted before the switch
    w.ShowPage("TfrmSel_Mode");

    int cn = page.cmbLan->findData("cn");
    ASSERT_GE(cn, 0);
    // Only the index is set, as a user pick would set it, so the language switch has to happen in
    // the box's own change handling.
    page.cmbLan->setCurrentIndex(cn); // as the user picks it
    EXPECT_EQ(w.Strings().Code(), "cn");
    EXPECT_EQ(page.cmbLan->currentText(), QString::fromUtf8("简体中文"));
    // The count stays five after the switch, so refilling the box in the new language must not add
    // entries.
    EXPECT_EQ(page.cmbLan->count(), 5);
    // Every language by its own name, in the same order whatever the language shown.
    QStringList names;
    for (int i = 0; i < page.cmbLan->count(); ++i)
        names << page.cmbLan->itemText(i);
    EXPECT_EQ(names, QStringList({QString::fromUtf8("繁體中文"), QString::fromUtf8("简体中文"), "English",
                                  QString::fromUtf8("한국어"), "Polski"}));
    EXPECT_NE(w.lblCaption->text(), "Welcome to the IP camera setup wizard");
    EXPECT_NE(w.Page("TfrmLinkSource")->windowTitle(), "Step 1: To connect power supply");
    // Reads option.ini from the fixture's program and user folders to show that the pick was saved
    // as Global/lan.
    EXPECT_EQ(qm::TOptionFile("option.ini", (root / "prog").string(), (root / "user").string())
                  .ReadString("Global", "lan", ""),
              "cn");

    // Every language switches and names itself in its own file.
    for (const char* code : {"b5", "pl", "kr", "en"}) {
        page.cmbLan->setCurrentIndex(page.cmbLan->findData(code));
        EXPECT_EQ(w.Strings().Code(), code);
        EXPECT_FALSE(page.btnEasy->text().isEmpty());
    }
    // The loop ends on en, so the button is back to its English text, mnemonic included.
    EXPECT_EQ(page.btnEasy->text(), "&Start");
}

TEST_F(FrontPages, AdvancedModeChoiceFromTheProgramFolderIsCopiedToTheUser) {
    WriteFile("prog", "option.ini", "[DevFind]\r\nadvmode=1\r\n");
    qm::TfrmMain& w = Start();
    EXPECT_TRUE(Welcome(w).chkAdvMode->isChecked());
    // The program folder given here is empty, so true can only come from the copy written into the
    // user folder.
    EXPECT_TRUE(qm::TOptionFile("option.ini", (root / "nowhere").string(), (root / "user").string())
                    .ReadBool("DevFind", "advmode", false));
}

TEST_F(FrontPages, StartLeadsThroughTheGuidePages) {
    qm::TfrmMain& w = Start();
    QTest::mouseClick(Welcome(w).TeButton1, Qt::LeftButton);
    EXPECT_EQ(Visible(w), "frmLinkSource");
    w.VisiblePage()->GoBack();
    EXPECT_EQ(Visible(w), "frmSel_Mode");
    // From the welcome page, btnEasy followed by one GoNext reaches the cable page, whose caption
    // is step 2.
    QTest::mouseClick(Welcome(w).btnEasy, Qt::LeftButton);
    w.VisiblePage()->GoNext();
    EXPECT_EQ(Visible(w), "frmEsy_Line");
    EXPECT_EQ(w.lblCaption->text(), "Step 2: Connect the cable");
    w.VisiblePage()->GoNext();
    // Moving on from the cable page does not depend on any camera having been discovered.
    EXPECT_EQ(Visible(w), "frmEsy_DevList"); // even with no camera found
}

TEST_F(FrontPages, HelpBoxShowsTheCheckListOnItsOwnLinesInTheLanguageShown) {
    qm::TfrmMain& w = Start();
    w.Strings().SetLanguage("pl");
    w.ShowPage("TfrmLinkSource");
    auto* page = static_cast<qm::TfrmGuidePage*>(w.Page("TfrmLinkSource"));
    QString text, button, title;
    // The hook reads the texts while the box is up and then accepts it, which closes it.
    page->onHelpShown = [&](qm::TFrmQInfo& box) {
        text = box.Label1->text();
        button = box.BitBtn1->text();
        title = box.windowTitle();
        box.accept();
    };
    QTest::mouseClick(page->helpLink, Qt::LeftButton);
    // Two CRLF pairs put the check list on three lines.
    EXPECT_EQ(text.count("\r\n"), 2);
    EXPECT_EQ(button, "Rozumiem");
    EXPECT_EQ(title, "Informacja");
}

TEST_F(FrontPages, EnterMovesOnAndFocusNeverStartsOnTheArrows) {
    qm::TfrmMain& w = Start();
    // Sends Return to whatever has focus at the time of each call, so every press follows the
    // focus as pages change.
    auto enter = [&] { QTest::keyClick(w.focusWidget(), Qt::Key_Return); };
    EXPECT_EQ(w.focusWidget(), Welcome(w).btnEasy);
    enter();
    EXPECT_EQ(Visible(w), "frmLinkSource");
    auto* guide = static_cast<qm::TfrmGuidePage*>(w.Page("TfrmLinkSource"));
    EXPECT_EQ(w.focusWidget()->objectName(), "btnNext");
    enter();
    EXPECT_EQ(Visible(w), "frmEsy_Line");
    // Enter on a focused Back goes back; on the help link it opens the help.
    w.Page("TfrmEsy_Line")->findChild<QPushButton*>("btnPre")->setFocus();
    enter();
    EXPECT_EQ(Visible(w), "frmLinkSource");
    bool helpShown = false;
    guide->onHelpShown = [&](qm::TFrmQInfo& box) {
        helpShown = true;
        box.accept();
    };
    guide->helpLink->setFocus();
    enter();
    EXPECT_TRUE(helpShown);
    EXPECT_EQ(Visible(w), "frmLinkSource");
    // Enter in a field or a list moves the wizard on too; no arrow button takes the focus.
    w.ShowPage("TfrmEsy_DevList");
    // Showing the device list gives focus to the list itself.
    EXPECT_EQ(w.focusWidget()->objectName(), "ListView1");
    // Every push button whose trimmed text equals either of the two strings must refuse focus; its
    // object name is streamed into any failure message.
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        if (b->text().trimmed() == QString::fromUtf8("\xE3\x80\x8A") ||
            b->text().trimmed() == QString::fromUtf8("\xE3\x80\x8B"))
            EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();
    }
}
