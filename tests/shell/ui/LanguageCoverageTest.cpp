// Every text the program shows comes from the language files: a key used by the code or by a window
// that is missing from any built-in file is a fault.

#include "MainWindowFixture.h"
#include "lang/BuiltinLanguages.h"
#include "shell/IniFile.h"
#include "shell/ui/Translate.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace qmtest;

namespace {

// Each built-in language file is parsed from its embedded bytes and stored by its language code.
std::map<std::string, qm::TIniFile> BuiltinFiles() {
    std::map<std::string, qm::TIniFile> files;
    for (const auto& item : qm::lang::BuiltinLanguages())
        files[std::string(item.code)] =
            qm::TIniFile::Parse({reinterpret_cast<const char*>(item.data.data()), item.data.size()});
    return files;
}

// The keys a window asks for, for controls that show a text of their own.
std::vector<std::string> KeysOf(QWidget* window) {
    // Every window needs its own Caption. Controls that are unnamed, named with Qt's internal
    // "qt_" prefix or marked qmNoKey are skipped, as are labels flagged qmImage or without text.
    std::vector<std::string> keys = {"Caption"};
    for (QObject* obj : qm::OwnedComponents(window)) {
        QString n = obj->objectName();
        if (n.isEmpty() || n.startsWith("qt_") || obj->property("qmNoKey").toBool()) continue;
        if (auto* l = qobject_cast<QLabel*>(obj)) {
            if (!l->property("qmImage").toBool() && !l->text().isEmpty())
                keys.push_back((n + ".Caption").toStdString());
        } else if (auto* b = qobject_cast<QAbstractButton*>(obj)) {
            if (!b->text().isEmpty()) keys.push_back((n + ".Caption").toStdString());
        } else if (auto* g = qobject_cast<QGroupBox*>(obj)) {
            if (!g->title().isEmpty()) keys.push_back((n + ".Caption").toStdString());
        } else if (auto* v = qobject_cast<QAbstractItemView*>(obj);
                   v && v->model() && !qobject_cast<QComboBox*>(obj)) {
            // An item view other than a combo box needs one key per model column. A two-column
            // view named x asks for x.Columns0.Caption and x.Columns1.Caption.
            for (int i = 0; i < v->model()->columnCount(); ++i)
                keys.push_back((n + ".Columns" + QString::number(i) + ".Caption").toStdString());
        }
    }
    return keys;
}

} // namespace

TEST_F(MainWindowFixture, EveryWindowKeyIsInEveryLanguageFile) {
    auto files = BuiltinFiles();
    // There are five built-in languages, and each must be parsed.
    ASSERT_EQ(files.size(), 5u);
    qm::TfrmMain& w = NewWindow();
    ASSERT_TRUE(w.Initialize());
    std::vector<QWidget*> windows = {&w};
    for (const char* page :
         {"TfrmSel_Mode", "TfrmLinkSource", "TfrmEsy_Line", "TfrmEsy_DevList", "TfrmEsy_SetIP",
          "TfrmEsy_SetWIFI", "TfrmEsy_ChkDDNS", "TfrmEsy_PortForward", "TfrmEsy_SelAccess", "TfrmAdv_Main"}) {
        // Showing each page builds it, so Page(page) can return it for the key scan.
        w.ShowPage(page);
        ASSERT_NE(w.Page(page), nullptr) << page;
        windows.push_back(w.Page(page));
    }
    for (QWidget* window : windows) {
        // A window's keys live in the section "Form_" plus its object name.
        std::string section = "Form_" + window->objectName().toStdString();
        for (const auto& key : KeysOf(window))
            for (const auto& [code, ini] : files)
                EXPECT_FALSE(ini.ReadString(section, key, "").empty())
                    << code << ": [" << section << "] " << key;
    }
}

TEST(LanguageFiles, EveryMessageKeyInTheCodeIsInEveryFile) {
    auto files = BuiltinFiles();
    std::set<std::string> used;
    const std::regex ids(R"(\bIDS_[A-Za-z0-9_]+)");
    for (const auto& entry : fs::recursive_directory_iterator(QM_SOURCE_DIR "/src")) {
        auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        for (std::sregex_iterator it(text.begin(), text.end(), ids), end; it != end; ++it)
            used.insert(it->str());
    }
    // An empty set would mean the scan found no sources, and the check below would pass with
    // nothing tested.
    EXPECT_FALSE(used.empty());
    for (const auto& key : used)
        for (const auto& [code, ini] : files)
            EXPECT_FALSE(ini.ReadString("StrRes", key, "").empty()) << code << ": " << key;
}

TEST(LanguageFiles, AllFilesHaveTheSameKeysAndPlaceholders) {
    auto files = BuiltinFiles();
    const qm::TIniFile& en = files["en"];
    const std::regex placeholder(R"(%[sd])");
    for (const auto& [code, ini] : files) {
        // Sections and Keys are compared as vectors, so every file needs the same names in the
        // same order as English.
        EXPECT_EQ(ini.Sections(), en.Sections()) << code;
        for (const auto& section : en.Sections()) {
            EXPECT_EQ(ini.Keys(section), en.Keys(section)) << code << " [" << section << "]";
            for (const auto& key : en.Keys(section)) {
                auto count = [&](const std::string& v) {
                    return std::distance(std::sregex_iterator(v.begin(), v.end(), placeholder),
                                         std::sregex_iterator());
                };
                // Each translation needs as many %s/%d placeholders as the English text, so the
                // same arguments fill it.
                EXPECT_EQ(count(ini.ReadString(section, key, "")), count(en.ReadString(section, key, "")))
                    << code << " [" << section << "] " << key;
            }
        }
    }
}
