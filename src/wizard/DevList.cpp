/*
 * Builds step 3, a list of discovered cameras kept in step with the discovery manager. A 500 ms
 * timer calls UpdateList, which drops rows whose MAC the manager no longer holds or whose family
 * the wizard does not show, adds rows for new cameras and rewrites changed cells. A row is tied to
 * its camera only by the MAC stored under kMacRole in the number column. When the list is empty, a
 * red notice over the viewport and a help link take the rows' place. Next or a double click looks
 * the selected camera up again by MAC and writes it, a default account and its row position into
 * the main window.
 */
#include "wizard/DevList.h"

#include "discovery/DeviceListOps.h"
#include "discovery/DiscoveryManager.h"
#include "families/Family.h"
#include "shell/StrResource.h"
#include "shell/ui/EmptyNotice.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"
#include "wizard/Account.h"
#include "wizard/GuidePages.h"
#include "wizard/Illustrations.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace qm {

namespace {

enum Column { colNumber, colSn, colSeries, colIp, colPort, colMac, colCount };
// The row's MAC is stored in this role of colNumber, and it is the only link from a row back to
// its camera.
constexpr int kMacRole = Qt::UserRole;

// Cameras of families not shown in the wizard are neither added nor kept.
bool ShownFamily(int family) {
    return family::FamilyOf(family).InWizard();
}

// colNumber is not a camera field and yields an empty string; UpdateList starts at colSn, so the
// number given when the row was made is never rewritten.
QString Cells(const TDevInfo& d, int column) {
    switch (column) {
    case colSn:
        return QString::fromStdString(d.DdnsUser);
    case colSeries:
        return QString::fromUtf8(SeriesLetter(d.Family).data(), SeriesLetter(d.Family).size());
    case colIp:
        return QString::fromStdString(d.IP);
    case colPort:
        return QString::number(d.HttpPort);
    case colMac:
        return QString::fromStdString(ScreenMac(d.Mac));
    default:
        return {};
    }
}

} // namespace

TfrmEsy_DevList::TfrmEsy_DevList(TfrmMain* main) : TfrmPageBase(main, "frmEsy_DevList") {
    setWindowTitle("Step 3: Select Camera");
    QFrame* Panel1 = AddWhitePanel();

    Label1 = new QLabel(Panel1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(14, 8, 620, 22);

    ListView1 = new QTreeWidget(Panel1);
    ListView1->setObjectName("ListView1");
    ListView1->setGeometry(14, 34, 620, 250);
    ListView1->setColumnCount(colCount);
    ListView1->setHeaderLabels({"#", "SN", "Series", "IP Address", "Port", "MAC"});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setAllColumnsShowFocus(true);
    for (auto [c, w] : {std::pair{colNumber, 40}, {colSn, 150}, {colSeries, 60}, {colIp, 130}, {colPort, 60}})
        ListView1->setColumnWidth(c, w);
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { GoNext(); });

    // Parented to the list's viewport so the notice lies over the area where rows would be.
    plInfo = new QLabel("There is no camera found in the LAN.", ListView1->viewport());
    plInfo->setObjectName("plInfo");
    // Room for the notice that says why nothing was found (two or three lines in some languages).
    plInfo->setGeometry(20, 70, 576, 90);
    plInfo->setAlignment(Qt::AlignCenter);
    plInfo->setWordWrap(true);
    plInfo->setStyleSheet("color: red;");

    btnRefresh = new QPushButton("&Refresh", Panel1);
    btnRefresh->setObjectName("btnRefresh");
    btnRefresh->setGeometry(534, 290, 100, 28);
    // Stays disabled until OnShow, and OnHide disables it again.
    btnRefresh->setEnabled(false);
    connect(btnRefresh, &QPushButton::clicked, this, [this] { Refresh(); });

    Image1 = new QLabel(Panel1);
    Image1->setObjectName("Image1");
    Image1->setProperty("qmImage", true);
    Image1->setGeometry(14, 294, 20, 20);
    Image1->setPixmap(DrawIllustration(TIllustration::Help, Image1->size()));
    Label2 = new TLinkLabel(Panel1, "Label2", QColor(106, 106, 106));
    Label2->setGeometry(40, 296, 480, 18);
    connect(Label2, &TLinkLabel::activated, this, [this] { ShowHelp(); });

    AddNavigation(Panel1);
    SetFirstFocus(ListView1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(500);
    // The timer keeps firing while the page is hidden; UpdateList returns at once in that case.
    connect(Timer1, &QTimer::timeout, this, [this] { UpdateList(true); });
    Timer1->start();
}

void TfrmEsy_DevList::OnShow() {
    Timer1->start();
    // Passing false lets UpdateList select the first row when nothing is selected on arrival.
    UpdateList(false);
    btnRefresh->setEnabled(true);
}

void TfrmEsy_DevList::OnHide() {
    btnRefresh->setEnabled(false);
}

void TfrmEsy_DevList::UpdateList(bool fromTimer) {
    if (!isVisible()) return;
    TDiscoveryManager* mgr = Main()->Discovery();
    QTreeWidgetItem* selected = ListView1->currentItem();
    // A current item that is not selected counts as no selection, so it is not restored.
    if (selected && !selected->isSelected()) selected = nullptr;
    // Remembered so that the first cameras to appear in an empty list get a selection even on a
    // timer pass.
    const bool wasEmpty = ListView1->topLevelItemCount() == 0;

    // Rows whose camera left the list go; a row is its camera's as long as the list holds that MAC.
    for (int i = ListView1->topLevelItemCount() - 1; i >= 0; --i) {
        // Runs from the last row down so that deleting a row does not shift the rows still to be
        // visited; with no manager, every row is removed.
        QTreeWidgetItem* row = ListView1->topLevelItem(i);
        const TDevInfo* d =
            mgr ? mgr->FindByMac(row->data(colNumber, kMacRole).toString().toStdString()) : nullptr;
        if (d && ShownFamily(d->Family)) continue;
        // The selection is forgotten before its row is deleted, so the stale pointer is never
        // reused below.
        if (row == selected) selected = nullptr;
        delete row;
    }
    for (std::size_t i = 0; mgr && i < mgr->Count(); ++i) {
        const TDevInfo& d = mgr->At(i);
        if (!ShownFamily(d.Family)) continue;
        const QString mac = QString::fromStdString(d.Mac);
        QTreeWidgetItem* row = nullptr;
        // Linear search of the rows by MAC; the first row carrying the MAC is taken.
        for (int r = 0; r < ListView1->topLevelItemCount() && !row; ++r)
            if (ListView1->topLevelItem(r)->data(colNumber, kMacRole).toString() == mac)
                row = ListView1->topLevelItem(r);
        if (!row) {
            row = new QTreeWidgetItem(ListView1);
            row->setData(colNumber, kMacRole, mac);
            // The new item is already appended, so the count includes it: with two rows present, a
            // new camera is numbered 3.
            row->setText(colNumber, QString::number(ListView1->topLevelItemCount()));
        }
        // Only cells whose text changed are set, so unchanged rows are not rewritten every half
        // second.
        for (int c = colSn; c < colCount; ++c)
            if (QString text = Cells(d, c); row->text(c) != text) row->setText(c, text);
    }

    const bool empty = ListView1->topLevelItemCount() == 0;
    // A surviving selected row keeps the selection. Otherwise the first row is selected when the
    // call is not from the timer or the list was empty before this pass. A timer pass over a list
    // that already had rows and no selection clears the selection, so the timer never chooses a
    // camera on its own.
    if (selected) {
        ListView1->setCurrentItem(selected);
    } else if (!empty && (!fromTimer || wasEmpty)) {
        ListView1->setCurrentItem(ListView1->topLevelItem(0));
    } else {
        ListView1->clearSelection();
    }
    if (empty) {
        // Uses the language file's text, falling back to the built-in sentence when it has none,
        // and EmptyListNotice builds the notice from it together with the manager.
        const std::string plain = GetLangText("Form_frmEsy_DevList", "plInfo.Caption");
        plInfo->setText(EmptyListNotice(mgr, plain.empty() ? QString("There is no camera found in the LAN.")
                                                           : QString::fromStdString(plain)));
    }
    plInfo->setVisible(empty);
    Label2->setVisible(empty);
    Image1->setVisible(empty);
    ListView1->setFocus();
}

bool TfrmEsy_DevList::GoBack() {
    Main()->ShowPage("TfrmEsy_Line");
    return true;
}

bool TfrmEsy_DevList::GoNext() {
    QTreeWidgetItem* row = ListView1->currentItem();
    // With no selected row, or when that camera has since left the discovery list, Next stays on
    // this page but still reports the step as handled.
    if (!row || !row->isSelected()) return true;
    TDiscoveryManager* mgr = Main()->Discovery();
    const TDevInfo* d =
        mgr ? mgr->FindByMac(row->data(colNumber, kMacRole).toString().toStdString()) : nullptr;
    if (!d) return true;
    TfrmMain& m = *Main();
    m.SelMac = QString::fromStdString(d->Mac);
    m.SelIP = QString::fromStdString(d->IP);
    TCameraAccount account = DefaultAccount(m, d->Family);
    m.CamUser = account.user;
    m.CamPwd = account.password;
    // Authorisation is cleared for the newly chosen camera.
    m.WizardAuthorized = false;
    // The row's one-based position: the third row gives 3.
    m.CameraNumber = ListView1->indexOfTopLevelItem(row) + 1;
    m.ShowPage("TfrmEsy_SetIP");
    return true;
}

void TfrmEsy_DevList::Refresh() {
    // Rows are cleared before the search; the next timer pass refills them, and because the list
    // was empty it selects the first camera.
    ListView1->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (TDiscoveryManager* mgr = Main()->Discovery()) mgr->StartSearch();
    QApplication::restoreOverrideCursor();
    plInfo->setVisible(true);
}

void TfrmEsy_DevList::ShowHelp() {
    TFrmQInfo box(Main());
    box.SetText(Tr("IDS_FOUNDIPCAM"));
    box.exec();
}

} // namespace qm
