/*
 * Builds steps 1 and 2 of the wizard from one page class driven by a TGuideStep. The step supplies
 * the window name, caption, the two illustrations, the help link's object name and text key, and
 * the page names that Back and Next show. Its power flag chooses between the power-supply and
 * cable layouts of the caption labels and the lights panel. The help link opens a TFrmQInfo box
 * modally, and the optional onHelpShown callback is queued so that it runs once that box's event
 * loop has started.
 */
#include "wizard/GuidePages.h"

#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"
#include "wizard/Illustrations.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace qm {

// Fixed description of one guide page. The page keeps a reference to it, so it must outlive the
// page; the two file-level constants below do.
struct TGuideStep {
    const char* windowName;
    const char* caption;
    const char* helpLinkName; // "Label4" on step 1, "Label3" on step 2
    const char* helpKey;
    // back and next are page names passed to the main window's ShowPage.
    const char* back;
    const char* next;
    TIllustration picture, lights;
    // true selects the power layout: its own caption positions, a hidden PC caption, and the
    // lights panel at 427,27 instead of 440,33.
    bool power;
};

namespace {

const TGuideStep kLinkSource{"frmLinkSource",
                             "Step 1: To connect power supply",
                             "Label4",
                             "IDS_LINKSOURCE",
                             "TfrmSel_Mode",
                             "TfrmEsy_Line",
                             TIllustration::PowerSupply,
                             TIllustration::PowerLights,
                             true};
const TGuideStep kEsyLine{"frmEsy_Line",
                          "Step 2: Connect the cable",
                          "Label3",
                          "IDS_LINKNETWORK",
                          "TfrmLinkSource",
                          "TfrmEsy_DevList",
                          TIllustration::Cable,
                          TIllustration::NetworkLights,
                          false};

QLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, bool wrap = false) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    l->setWordWrap(wrap);
    return l;
}

} // namespace

TFrmQInfo::TFrmQInfo(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName("FrmQInfo");
    setWindowTitle("Information");
    setFixedSize(395, 191);
    // The box is frameless, so the style sheet draws the border; the object-name selector keeps
    // that background and border off the child widgets.
    setStyleSheet("#FrmQInfo { background: rgb(255, 251, 235); border: 1px solid rgb(120, 120, 120); }");
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(14, 20, 362, 120);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    BitBtn1 = new QPushButton("Got it", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(288, 152, 90, 28);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    // Called last, once both named children exist.
    TranslateForm(this);
}

void TFrmQInfo::SetText(const QString& text) {
    Label1->setText(text);
    // Repaints at once so the new text is drawn even before the box's event loop runs.
    repaint();
}

TfrmGuidePage::TfrmGuidePage(TfrmMain* main, const TGuideStep& step)
    : TfrmPageBase(main, step.windowName), step_(step) {
    setWindowTitle(step.caption);
    QFrame* Panel1 = AddWhitePanel();

    auto* Label2 = MakeLabel(Panel1, "Label2", {11, 6, 616, 22});
    QFont bold = Label2->font();
    bold.setPixelSize(14);
    bold.setBold(true);
    Label2->setFont(bold);

    auto* Panel3 = new QFrame(Panel1);
    Panel3->setObjectName("Panel3");
    Panel3->setGeometry(13, 30, 411, 223);
    Panel3->setFrameStyle(QFrame::Box);
    Panel3->setStyleSheet("#Panel3 { border: 1px solid rgb(200,200,200); }");
    auto* Image1 = MakeLabel(Panel3, "Image1", {1, 1, 408, 220});
    Image1->setProperty("qmImage", true);
    Image1->setPixmap(DrawIllustration(step.picture, Image1->size()));
    // Captions over the picture get a transparent background so the illustration shows through
    // behind them.
    auto caption = [&](const char* name, QRect r) {
        auto* l = MakeLabel(Panel3, name, r);
        l->setStyleSheet("background: transparent; color: rgb(60,60,60);");
        return l;
    };
    if (step.power) {
        caption("lblIPcam1", {30, 190, 120, 20});
        caption("lblRouter1", {250, 175, 150, 20});
        caption("Label3", {150, 120, 120, 20});
        // The power picture has no PC, so this caption is created but hidden.
        caption("lblPC1", {300, 40, 100, 20})->hide();
    } else {
        caption("lblIPcam1", {20, 190, 110, 20});
        caption("lblRouter1", {175, 150, 110, 20});
        caption("lblPC1", {290, 180, 118, 20});
    }

    auto* Panel2 = new QFrame(Panel1);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(step.power ? 427 : 440, step.power ? 27 : 33, 200, 150);
    auto* Image2 = MakeLabel(Panel2, "Image2", {0, 0, 200, 150});
    Image2->setProperty("qmImage", true);
    Image2->setPixmap(DrawIllustration(step.lights, Image2->size()));

    // Word-wrapped body text below the picture.
    MakeLabel(Panel1, "Label1", {14, 260, 624, 54}, true);

    auto* Image3 = MakeLabel(Panel1, "Image3", {24, 321, 20, 20});
    Image3->setProperty("qmImage", true);
    Image3->setPixmap(DrawIllustration(TIllustration::Help, Image3->size()));
    helpLink = new TLinkLabel(Panel1, step.helpLinkName, QColor(0, 80, 200));
    helpLink->setGeometry(48, 323, 400, 18);
    connect(helpLink, &TLinkLabel::activated, this, [this] { ShowHelp(); });

    AddNavigation(Panel1);
}

bool TfrmGuidePage::GoBack() {
    Main()->ShowPage(step_.back);
    return true;
}

bool TfrmGuidePage::GoNext() {
    Main()->ShowPage(step_.next);
    return true;
}

void TfrmGuidePage::ShowHelp() {
    TFrmQInfo box(Main());
    box.SetText(Tr(step_.helpKey));
    // Queued so the callback runs only after exec has started its loop and the box is showing;
    // capturing the local box by reference holds because exec returns only once the box has
    // closed.
    if (onHelpShown)
        QMetaObject::invokeMethod(
            &box, [this, &box] { onHelpShown(box); }, Qt::QueuedConnection);
    box.exec();
}

TfrmPageBase* NewLinkSourcePage(TfrmMain* main) {
    return new TfrmGuidePage(main, kLinkSource);
}
TfrmPageBase* NewEsyLinePage(TfrmMain* main) {
    return new TfrmGuidePage(main, kEsyLine);
}

} // namespace qm
