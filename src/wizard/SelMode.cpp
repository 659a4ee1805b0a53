/*
 * Builds the wizard's welcome page: a language picker, the Start buttons that lead to
 * "TfrmLinkSource", a drawn picture, and a hidden advanced-mode checkbox. The chosen language and
 * the checkbox state live in option.ini; they are read when the page is built and written whenever
 * they change. Picking a language switches the string resource, retranslates every window, and
 * refills the list, with filling_ keeping that refill from re-entering LanguagePicked.
 */
#include "wizard/SelMode.h"

#include "shell/OptionFile.h"
#include "shell/StrResource.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"
#include "wizard/Illustrations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace qm {

namespace {
// A fresh TOptionFile is built for every read or write, from the program's copy of option.ini and
// the user directory.
TOptionFile Options(TfrmMain* main) {
    return TOptionFile("option.ini", main->ProgramDirOf("option.ini").toStdString(),
                       main->UserDir().toStdString());
}
} // namespace

TfrmSel_Mode::TfrmSel_Mode(TfrmMain* main) : TfrmPageBase(main, "frmSel_Mode") {
    setWindowTitle("Welcome to the IP camera setup wizard");
    QFrame* Panel1 = AddWhitePanel();

    Label5 = new QLabel("Welcome", Panel1);
    Label5->setObjectName("Label5");
    Label5->setGeometry(24, 8, 400, 54);
    QFont big = Label5->font();
    big.setPixelSize(40);
    big.setBold(true);
    Label5->setFont(big);

    TeLabel2 = new QLabel(Panel1);
    TeLabel2->setObjectName("TeLabel2");
    TeLabel2->setGeometry(29, 62, 604, 36);
    TeLabel2->setWordWrap(true);

    lblLan = new QLabel("Language:", Panel1);
    lblLan->setObjectName("lblLan");
    lblLan->setGeometry(32, 115, 200, 22);
    cmbLan = new QComboBox(Panel1);
    cmbLan->setObjectName("cmbLan");
    cmbLan->setProperty("qmNoKey", true); // items are the languages' own names
    cmbLan->setGeometry(33, 143, 165, 26);
    // clear, addItem and setCurrentIndex in FillLanguages all emit this signal, and filling_
    // ignores those emissions.
    connect(cmbLan, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!filling_) LanguagePicked(i);
    });

    btnEasy = new QPushButton("&Start", Panel1);
    btnEasy->setObjectName("btnEasy");
    btnEasy->setGeometry(34, 234, 92, 34);
    TeButton1 = new QPushButton(QString::fromUtf8(" \xE3\x80\x8B"), Panel1);
    TeButton1->setObjectName("TeButton1");
    TeButton1->setProperty("qmNoKey", true);
    TeButton1->setGeometry(124, 234, 33, 34);
    // Both buttons show the same page.
    for (QPushButton* b : {btnEasy, TeButton1})
        connect(b, &QPushButton::clicked, this, [this] { Main()->ShowPage("TfrmLinkSource"); });
    TeButton1->setFocusPolicy(Qt::NoFocus); // the same as Start
    SetForwardButton(btnEasy);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName("Image1");
    Image1->setProperty("qmImage", true);
    Image1->setGeometry(338, 100, 300, 200);
    Image1->setPixmap(DrawIllustration(TIllustration::Welcome, Image1->size()));

    Label3 = new QLabel(Panel1);
    Label3->setObjectName("Label3");
    Label3->setGeometry(32, 300, 301, 60);
    Label3->setWordWrap(true);

    chkAdvMode = new QCheckBox(Panel1);
    chkAdvMode->setObjectName("chkAdvMode");
    chkAdvMode->setGeometry(32, 365, 20, 20);
    chkAdvMode->hide();
    // Every toggle is written at once. The setChecked at the end of the constructor also emits
    // toggled when the stored value is true, which writes the same value back.
    connect(chkAdvMode, &QCheckBox::toggled, this,
            [this](bool on) { Options(Main()).WriteBool("DevFind", "advmode", on); });

    TranslateForm(this);
    FillLanguages();
    chkAdvMode->setChecked(Options(main).ReadBool("DevFind", "advmode", false));
}

void TfrmSel_Mode::FillLanguages() {
    filling_ = true;
    cmbLan->clear();
    TStrResource& strings = Main()->Strings();
    const std::string current = strings.Code();
    int selected = -1;
    for (const QString& path : Main()->LanguageList()) {
        std::string code = TStrResource::CodeOfFile(path.toStdString());
        // When the current code is not among the files, selected stays -1 and the combo shows no
        // item.
        if (code == current) selected = cmbLan->count();
        // Each language by its own name: a user finds theirs whatever the language shown now.
        cmbLan->addItem(QString::fromStdString(strings.OwnName(code)), QString::fromStdString(code));
    }
    cmbLan->setCurrentIndex(selected);
    filling_ = false;
}

void TfrmSel_Mode::LanguagePicked(int index) {
    TStrResource& strings = Main()->Strings();
    // An index of -1 changes no language, but the current code is still written below.
    if (index >= 0) {
        strings.SetLanguage(cmbLan->itemData(index).toString().toStdString());
        Main()->RetranslateAll();
        FillLanguages();
    }
    Options(Main()).WriteString("Global", "lan", strings.Code());
}

} // namespace qm
