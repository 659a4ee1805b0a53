/*
 * Checks TranslateForm against a language file written by the test. The test installs a
 * TStrResource over a temporary folder and replaces its English file with a Form_frmT section. It
 * then builds a widget named frmT holding one control of each kind, translates it and compares the
 * texts. Keys are a control's object name followed by Caption, Hint, ItemsN.Caption or
 * ColumnsN.Caption. The form's own Caption becomes the window title.
 */
#include "shell/StrResource.h"
#include "shell/ui/Translate.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

// A window of every kind of control, translated from a language file written for the test.
TEST(TranslateForm, AppliesTheRowOfEachControlKind) {
    // The process id in the folder name keeps parallel test processes apart.
    fs::path tmp = fs::temp_directory_path() / ("qm-translate-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    {
        // The inner scope destroys the store and the widgets before the folder is removed.
        qm::TStrResource store("qmtest", tmp.string());
        // Replace the English file with one made for the test.
        std::ofstream(store.FilePathFor("en"), std::ios::trunc)
            << "[Form_frmT]\r\nCaption=Title\r\nlbl.Caption=Label$btext\r\nbtn.Caption=&Go\r\nbtn.Hint="
               "Tip\r\n"
               "grp.Caption=Group\r\ngrp.Items0.Caption=First\r\ngrp.Items1.Caption=Second\r\n"
               "lv.Columns0.Caption=Series\r\nlv.Columns1.Caption=Name\r\ncmb.Items1.Caption=Two\r\n"
               "img.Caption=never\r\nimg.Hint=Logo\r\nlblMissing.Hint=not a label key\r\n";
        store.SetLanguage("en");
        // TranslateForm reads from the installed store. Install(nullptr) at the end clears it
        // before the store goes out of scope, so the global never points at a destroyed object.
        qm::TStrResource::Install(&store);

        QWidget w;
        w.setObjectName("frmT");
        auto* lbl = new QLabel("old", &w);
        lbl->setObjectName("lbl");
        // lblMissing has a Hint row but no Caption row, so its text must stay "kept".
        auto* missing = new QLabel("kept", &w);
        missing->setObjectName("lblMissing");
        auto* btn = new QPushButton("x", &w);
        btn->setObjectName("btn");
        auto* grp = new QGroupBox(&w);
        grp->setObjectName("grp");
        // The qmRadioGroup property makes the group's radio buttons take Items0 and Items1 in
        // child order.
        grp->setProperty("qmRadioGroup", true);
        new QRadioButton("a", grp);
        new QRadioButton("b", grp);
        auto* lv = new QTableView(&w);
        lv->setObjectName("lv");
        // Two columns with no rows are enough for Columns0 and Columns1 to set the header labels.
        auto* model = new QStandardItemModel(0, 2, lv);
        lv->setModel(model);
        auto* cmb = new QComboBox(&w);
        cmb->setObjectName("cmb");
        // Only Items1 has a row, so item 0 keeps "one".
        cmb->addItems({"one", "two"});
        auto* img = new QLabel(&w);
        img->setObjectName("img");
        // With qmImage set, the label's Caption row is ignored and only its Hint is applied.
        img->setProperty("qmImage", true);

        qm::TranslateForm(&w);
        EXPECT_EQ(w.windowTitle(), "Title");
        EXPECT_EQ(lbl->text(), "Label text");
        EXPECT_EQ(missing->text(), "kept");
        EXPECT_EQ(btn->text(), "&Go");
        EXPECT_EQ(btn->toolTip(), "Tip");
        EXPECT_EQ(grp->title(), "Group");
        auto radios = grp->findChildren<QRadioButton*>();
        EXPECT_EQ(radios[0]->text(), "First");
        EXPECT_EQ(radios[1]->text(), "Second");
        EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Series");
        EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Name");
        EXPECT_EQ(cmb->itemText(0), "one");
        EXPECT_EQ(cmb->itemText(1), "Two");
        EXPECT_EQ(img->text(), ""); // a picture gets only its hint
        EXPECT_EQ(img->toolTip(), "Logo");
        qm::TStrResource::Install(nullptr);
    }
    fs::remove_all(tmp);
}
