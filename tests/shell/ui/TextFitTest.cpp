// Every window, wizard page and dialog in every built-in language shows each text whole: no label,
// link, button, check box, group title, tab, column heading or list-box item is cut. ctest runs it at
// the normal size and at twice the size (QT_SCALE_FACTOR=2), where fonts are hinted differently.
// And no text of a window in another language stays English.

#include "TextFit.h"

#include "WindowTour.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace {

class WindowTexts : public ::testing::TestWithParam<QString> {};

// Window and control -> text, for every window of the tour in lang.
std::map<QString, QString> TextsOf(const QString& lang) {
    QTemporaryDir work;
    std::map<QString, QString> texts;
    qm::tour::VisitWindows(lang, work.path(), [&](const QString& name, QWidget& window) {
        for (const auto& [control, text] : qm::tour::ShownTexts(window, true))
            texts[name + " " + control] = text;
    });
    return texts;
}

TEST_P(WindowTexts, NoWindowCutsAText) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    int windows = 0;
    qm::tour::VisitWindows(GetParam(), work.path(), [&](const QString& name, QWidget& window) {
        ++windows;
        if (qobject_cast<QDialog*>(&window))
            EXPECT_TRUE(!window.windowTitle().isEmpty() &&
                        window.windowTitle() == window.windowTitle().trimmed())
                << name.toStdString() << " has no proper title: \"" << window.windowTitle().toStdString()
                << "\"";
        for (const auto& cut : qm::tour::FindCutTexts(window, true))
            ADD_FAILURE() << name.toStdString() << ": " << cut.control.toStdString() << " ("
                          << cut.why.toStdString() << "): \"" << cut.text.toStdString() << "\"";
    });
    EXPECT_GE(windows, 20); // the tour reached every window
}

// English windows show no Chinese or Korean; the other languages' windows no English text left
// untranslated (compared with the English windows, control by control).
TEST_P(WindowTexts, NoTextIsLeftUntranslated) {
    const auto texts = TextsOf(GetParam());
    if (GetParam() == "en") {
        const QRegularExpression cjk("[\\x{4E00}-\\x{9FFF}\\x{AC00}-\\x{D7AF}]"); // ideographs, Hangul
        for (const auto& [control, text] : texts)
            if (!control.contains("/cmbLan[")) // each language by its own name
                EXPECT_FALSE(cjk.match(text).hasMatch())
                    << control.toStdString() << ": \"" << text.toStdString() << "\"";
        return;
    }
    static const std::map<QString, QString> english = TextsOf("en");
    // A text with a lower-case English word in it; names and abbreviations (SSID, MAC, DDNS) are the
    // same in every language, and so are the names of Wi-Fi security modes.
    const QRegularExpression word("[a-z]{3,}");
    const QRegularExpression name("^WPA");
    // Lists of names: the languages', the computer's adapters, the router catalogue's models.
    const QRegularExpression data("/cmbLan\\[|/cmbCards\\[|/cmbRouter\\[");
    // Words Polish writes as English does.
    const QStringList same =
        GetParam() == "pl" ? QStringList{"Start", "Router", "Port", "Port:", "Ad hoc"} : QStringList{};
    for (const auto& [control, text] : texts) {
        auto en = english.find(control);
        if (en == english.end() || en->second != text || !word.match(text).hasMatch()) continue;
        if (name.match(text).hasMatch() || data.match(control).hasMatch() || same.contains(text)) continue;
        ADD_FAILURE() << control.toStdString() << " stays English: \"" << text.toStdString() << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowTexts, ::testing::ValuesIn(qm::tour::Languages()),
                         [](const auto& info) { return info.param.toStdString(); });

// The checker itself: a text wider than its control is found, one that fits or is shortened with the
// whole text as its tooltip is not.
TEST(TextFitChecker, FindsWhatIsCutAndOnlyThat) {
    QWidget window;
    window.resize(300, 200);
    const QString longText = "A text much longer than the room its label has";
    auto* cut = new QLabel(longText, &window);
    cut->setObjectName("cut");
    cut->setGeometry(0, 0, 60, 20);
    auto* fits = new QLabel("OK", &window);
    fits->setObjectName("fits");
    fits->setGeometry(0, 20, 60, 20);
    auto* shortened = new QLabel(QString("A text m") + QChar(0x2026), &window);
    shortened->setToolTip(longText);
    shortened->setGeometry(0, 40, 60, 20);
    auto* wrapped = new QLabel(longText + " " + longText, &window);
    wrapped->setObjectName("wrapped");
    wrapped->setWordWrap(true);
    wrapped->setGeometry(0, 60, 120, 20); // needs several lines
    auto* button = new QPushButton("&Configuration", &window);
    button->setObjectName("button");
    button->setGeometry(0, 80, 40, 28);
    auto* outside = new QLabel("Out of the window", &window);
    outside->setObjectName("outside");
    outside->setGeometry(260, 120, 200, 20); // wide enough, but the window ends at 300
    auto* hidden = new QLabel(longText, &window);
    hidden->setObjectName("hidden");
    hidden->setGeometry(0, 140, 20, 20);
    hidden->hide();
    window.show();

    QStringList found;
    for (const auto& c : qm::tour::FindCutTexts(window))
        found << c.control;
    found.sort();
    EXPECT_EQ(found, QStringList({"QWidget/button", "QWidget/cut", "QWidget/outside", "QWidget/wrapped"}));
    // The hidden label shows in another state of the window.
    EXPECT_EQ(qm::tour::FindCutTexts(window, true).size(), 5u);
}

} // namespace
