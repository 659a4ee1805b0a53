/*
 * Implements the advanced window. The constructor creates the discovery manager, lends the main
 * window three hooks, reads the adapters and starts two timers: a one-second tick and a
 * three-second adapter reload. The controls are built only on first show, through EnsureControls;
 * until then a refresh only resorts and sets refreshMissed_. Every list change goes through
 * ScheduleRefresh, which merges bursts into one zero-delay Refresh. Refresh resorts, rebuilds the
 * model, reselects by MAC, updates the count and notice, then lets the editor follow. Adapter
 * choice flows through AdapterChanged into the main window's ComputerIP, ComputerMask and
 * ComputerGate and into the editor.
 */
#include "advanced/AdvMain.h"

#include "advanced/AdvEditor.h"
#include "advanced/ApplySettings.h"
#include "advanced/DeviceListModel.h"
#include "discovery/DiscoveryManager.h"
#include "shell/StrResource.h"
#include "shell/ui/EmptyNotice.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>

namespace qm {

namespace {

// Adapters come and go while the program runs (a cable plugged in, Wi-Fi joined, a VPN started).
constexpr int kAdapterReloadMs = 3000;

QLineEdit* ReadOnlyField(QWidget* parent, const char* name, QRect geometry) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setGeometry(geometry);
    return e;
}

QLabel* Label(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    return l;
}

} // namespace

// Each hook handed to main captures this window and is cleared again in the destructor, so main
// never calls into a destroyed window.
TfrmAdv_Main::TfrmAdv_Main(TfrmMain* main, const TDiscoveryConfig& config, Hooks hooks)
    : TfrmPageBase(main, "frmAdv_Main"), hooks_(std::move(hooks)) {
    setWindowTitle("Advance Mode");
    if (!hooks_.adapters) hooks_.adapters = [](std::vector<TNET_CARD>& cards) { return GetNetCards(cards); };

    // Discovery runs from the start, whichever window shows; the controls are made when this window
    // first shows (EnsureControls), so that the program's first window is up sooner.
    discovery_ = std::make_unique<TDiscoveryManager>(main->HandOver(), config);
    main->SetDiscovery(discovery_.get());
    main->ApplyDeviceSettings = [main](const TDevInfo& found, const TDevInfo& next, bool askLogin,
                                       TAsyncWait& wait, TSettingsSent done) {
        qm::ApplyDeviceSettings(*main, found, next, askLogin, wait, std::move(done));
    };
    // Gives the main window the IP, mask and gateway of the adapter a camera was found through, or
    // nullopt when AdapterOf matches none.
    main->AdapterNetworkOf = [this](const TDevInfo& camera) -> std::optional<TfrmMain::TNetwork> {
        const TNET_CARD* card = AdapterOf(camera);
        if (!card) return std::nullopt;
        return TfrmMain::TNetwork{QString::fromStdString(card->IPAddress),
                                  QString::fromStdString(card->SubnetMask),
                                  QString::fromStdString(card->DefaultGateway)};
    };
    // Only schedules, so many changes in one event-loop pass cost a single Refresh.
    discovery_->DevicesChanged = [this] { ScheduleRefresh(); };
    // editor_ is null until the window first shows, so DDNS news before that is dropped.
    discovery_->DdnsChanged = [this](const TDevInfo& record) {
        if (editor_) editor_->RefreshOuterUrl(record);
    };

    // The first adapter is the computer's network until a camera or the user picks another.
    hooks_.adapters(cards_);
    // -1 means there is no adapter. AdapterChanged then stores empty computer addresses; with no
    // editor yet, that is all it does.
    card_ = cards_.empty() ? -1 : 0;
    AdapterChanged();
    adapterTimer_ = new QTimer(this);
    adapterTimer_->setInterval(kAdapterReloadMs);
    connect(adapterTimer_, &QTimer::timeout, this, [this] { ReloadAdapters(); });
    adapterTimer_->start();

    discovery_->StartDiscovery();
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    // Schedules a refresh every second whether or not Tick changed anything.
    connect(tick_, &QTimer::timeout, this, [this] {
        discovery_->Tick();
        ScheduleRefresh();
    });
    tick_->start();
}

// The timers stop first so no tick or reload runs against a manager that is stopping; the hooks
// capturing this are cleared before StopDiscovery.
TfrmAdv_Main::~TfrmAdv_Main() {
    tick_->stop();
    adapterTimer_->stop();
    if (ListView) disconnect(ListView->selectionModel(), nullptr, this, nullptr); // the editor goes first
    discovery_->DdnsChanged = nullptr;
    if (Main()) {
        Main()->SetDiscovery(nullptr);
        Main()->ApplyDeviceSettings = nullptr;
        Main()->AdapterNetworkOf = nullptr;
    }
    discovery_->StopDiscovery();
    FreeNetCards(cards_);
}

// Builds the controls before the base shows the window, because OnShow uses editor_, cmbCards and
// model_ without checking them.
void TfrmAdv_Main::setVisible(bool visible) {
    if (visible) EnsureControls();
    TfrmPageBase::setVisible(visible);
}

TDeviceListModel& TfrmAdv_Main::Model() {
    EnsureControls();
    return *model_;
}

TAdvEditor& TfrmAdv_Main::Editor() {
    EnsureControls();
    return *editor_;
}

// card_ is read before BuildControls, because once cmbCards exists CurrentCard reads the
// still-empty selector. After filling, the selector already sits on item 0, so setCurrentIndex(0)
// emits nothing; the explicit AdapterChanged covers that case. Example: card_ 0 gives no signal
// and the explicit call fills the fields, while card_ 1 fires the signal as well.
void TfrmAdv_Main::EnsureControls() {
    if (editor_) return;
    const int card = card_;
    BuildControls();
    model_->SetManager(discovery_.get());
    editor_->RefreshEditor();
    FillAdapterSelector();
    cmbCards->setCurrentIndex(card);
    AdapterChanged();
    TranslateForm(this);
    // The list as it would stand had the window been there all along.
    if (refreshMissed_) Refresh();
}

void TfrmAdv_Main::BuildControls() {
    TeGroupBox1 = new QGroupBox("Current Computer information", this);
    TeGroupBox1->setObjectName("TeGroupBox1");
    TeGroupBox1->setGeometry(4, 2, 305, 128);
    lblCard = Label(TeGroupBox1, "lblCard", "Network Card:", {8, 22, 97, 22});
    cmbCards = new QComboBox(TeGroupBox1);
    cmbCards->setObjectName("cmbCards");
    cmbCards->setGeometry(105, 22, 192, 24);
    // The tooltip shows an adapter's full description, since the item text may be elided.
    connect(cmbCards, &QComboBox::currentIndexChanged, this, [this] {
        cmbCards->setToolTip(cmbCards->currentData(Qt::ToolTipRole).toString());
        AdapterChanged();
    });
    Label(TeGroupBox1, "Label1", "IP Address:", {8, 50, 97, 22});
    edCurIP = ReadOnlyField(TeGroupBox1, "edCurIP", {105, 50, 192, 22});
    Label(TeGroupBox1, "Label7", "Sub Mask:", {8, 75, 97, 22});
    edCurSubmask = ReadOnlyField(TeGroupBox1, "edCurSubmask", {105, 75, 192, 22});
    Label(TeGroupBox1, "Label9", "Gateway:", {8, 100, 97, 22});
    edCurGate = ReadOnlyField(TeGroupBox1, "edCurGate", {105, 100, 192, 22});

    TeGroupBox2 = new QGroupBox("Cameras list", this);
    TeGroupBox2->setObjectName("TeGroupBox2");
    TeGroupBox2->setGeometry(4, 132, 305, 256);
    model_ = new TDeviceListModel(this);
    ListView = new QTableView(TeGroupBox2);
    ListView->setObjectName("ListView");
    ListView->setGeometry(6, 20, 293, 196);
    ListView->setModel(model_);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setTabKeyNavigation(false); // Tab leaves the list; the arrows move the selection
    ListView->verticalHeader()->hide();
    ListView->verticalHeader()->setDefaultSectionSize(20);
    ListView->horizontalHeader()->setStretchLastSection(true);
    ListView->horizontalHeader()->setSectionsClickable(true);
    // A little wider than the classic 40/90/105: today's fonts are wider.
    ListView->setColumnWidth(TDeviceListModel::colSeries, 50);
    ListView->setColumnWidth(TDeviceListModel::colName, 112);
    ListView->setColumnWidth(TDeviceListModel::colIp, 110);
    ListView->setShowGrid(false);
    // Header clicks sort the manager's own list through SortByColumn; the view itself never sorts.
    connect(ListView->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int c) { SortByColumn(c); });
    connect(ListView, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { OpenCamera(i); });

    // A child of the viewport, so the notice lies over the rows area; Refresh shows it only when
    // the list is empty.
    plInfo = new QLabel("There is no camera found in the LAN.", ListView->viewport());
    plInfo->setObjectName("plInfo");
    // Room for the notice that says why nothing was found.
    plInfo->setGeometry(6, 24, 279, 150);
    plInfo->setAlignment(Qt::AlignCenter);
    plInfo->setWordWrap(true);
    plInfo->setStyleSheet("color: red;");

    lblDevNum = Label(TeGroupBox2, "lblDevNum", "Count:", {8, 222, 110, 24});
    btnFind = new QPushButton("&Find", TeGroupBox2);
    btnFind->setObjectName("btnFind");
    btnFind->setFlat(true);
    btnFind->setGeometry(120, 220, 85, 28);
    connect(btnFind, &QPushButton::clicked, this, [this] { Find(); });
    spbExport = new QPushButton("&Export", TeGroupBox2);
    spbExport->setObjectName("spbExport");
    spbExport->setGeometry(210, 220, 89, 28);
    // Stays off until Refresh sees a camera while the window is visible.
    spbExport->setEnabled(false);
    connect(spbExport, &QPushButton::clicked, this, [this] { Export(); });

    // The camera editor lives in this group.
    TeGroupBox3 = new QGroupBox("Camera Information", this);
    TeGroupBox3->setObjectName("TeGroupBox3");
    TeGroupBox3->setGeometry(313, 2, 321, 386);
    editor_ = new TAdvEditor(this);
    // The adapter follows first, so a selector change has already updated the computer's network
    // when the editor refills.
    connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        FollowCameraAdapter();
        editor_->FollowSelection();
    });
}

// Before the controls exist, card_ is the only record of the choice.
int TfrmAdv_Main::CurrentCard() const {
    return cmbCards ? cmbCards->currentIndex() : card_;
}

void TfrmAdv_Main::FillAdapterSelector() {
    // Blocks currentIndexChanged while refilling, so AdapterChanged does not run for each interim
    // index.
    const QSignalBlocker quiet(cmbCards);
    cmbCards->clear();
    // An adapter's description can be longer than the box: it is cut with "…" and the whole of it
    // shows on hover.
    const int room = cmbCards->width() - 34; // the drop-down arrow and the frame
    for (const TNET_CARD& card : cards_) {
        const QString description = QString::fromStdString(card.Description);
        cmbCards->addItem(cmbCards->fontMetrics().elidedText(description, Qt::ElideRight, room));
        cmbCards->setItemData(cmbCards->count() - 1, description, Qt::ToolTipRole);
    }
    cmbCards->setToolTip(cmbCards->currentData(Qt::ToolTipRole).toString());
}

// A negative index from AdapterOfCamera means no adapter matched.
const TNET_CARD* TfrmAdv_Main::AdapterOf(const TDevInfo& camera) const {
    const int i = AdapterOfCamera(cards_, camera.AdapterIndex, camera.IP);
    return i < 0 ? nullptr : &cards_[static_cast<std::size_t>(i)];
}

void TfrmAdv_Main::ReloadAdapters() {
    std::vector<TNET_CARD> fresh;
    hooks_.adapters(fresh);
    // Returns early when nothing changed, so the selector is not rebuilt every three seconds.
    if (fresh == cards_) return;
    // The selected adapter stays selected where it still exists (by its interface), else the first.
    const int old = CurrentCard();
    // The choice is kept by interface Index, not position. Example: with [A(7), B(12)] and B
    // selected, a fresh [B(12)] keeps position 0; if B vanished, keep stays at the first adapter,
    // or -1 when none is left.
    const unsigned selected = old >= 0 && old < static_cast<int>(cards_.size()) ? cards_[old].Index : 0;
    cards_ = std::move(fresh);
    int keep = cards_.empty() ? -1 : 0;
    for (std::size_t i = 0; selected != 0 && i < cards_.size(); ++i)
        if (cards_[i].Index == selected) keep = static_cast<int>(i);
    card_ = keep;
    if (cmbCards) {
        FillAdapterSelector();
        // Sets the index silently; AdapterChanged runs once at the end instead.
        const QSignalBlocker quiet(cmbCards);
        cmbCards->setCurrentIndex(keep);
    }
    followedAdapter_ = 0; // a camera's adapter may only now be listed
    // May move the selector off the kept adapter to the selected camera's adapter.
    FollowCameraAdapter();
    AdapterChanged();
}

void TfrmAdv_Main::FollowCameraAdapter() {
    // No selection leaves the selector as the user set it. SelectedDevice is null without
    // ListView, so cmbCards exists below.
    const TDevInfo* cam = SelectedDevice();
    if (!cam) return;
    const QString mac = QString::fromStdString(cam->Mac);
    const TNET_CARD* card = AdapterOf(*cam);
    const unsigned adapter = card ? card->Index : 0;
    // Only a new camera, or a new adapter for the same camera, moves the selector; otherwise the
    // user's pick stands.
    if (mac == followedMac_ && adapter == followedAdapter_) return;
    followedMac_ = mac;
    followedAdapter_ = adapter;
    // The pointer's offset into cards_ is its position in the selector; a change fires
    // AdapterChanged through the signal.
    if (card) cmbCards->setCurrentIndex(static_cast<int>(card - cards_.data()));
}

void TfrmAdv_Main::AdapterChanged() {
    const int i = CurrentCard();
    card_ = i;
    // An index of -1 or one past the list clears the main window's computer addresses instead of
    // reading cards_.
    const bool any = i >= 0 && i < static_cast<int>(cards_.size());
    Main()->ComputerIP = any ? QString::fromStdString(cards_[i].IPAddress) : QString();
    Main()->ComputerMask = any ? QString::fromStdString(cards_[i].SubnetMask) : QString();
    Main()->ComputerGate = any ? QString::fromStdString(cards_[i].DefaultGateway) : QString();
    if (!editor_) return;
    edCurIP->setText(Main()->ComputerIP);
    edCurSubmask->setText(Main()->ComputerMask);
    edCurGate->setText(Main()->ComputerGate);
    editor_->ComputerChanged();
}

bool TfrmAdv_Main::GoBack() {
    Main()->ShowPage("TfrmSel_Mode");
    return true;
}

void TfrmAdv_Main::OnShow() {
    editor_->RefreshEditor();
    discovery_->SearchPass(0, false);
    // Picks the first adapter when the selector has none but adapters exist.
    if (cmbCards->currentIndex() < 0 && cmbCards->count() > 0) cmbCards->setCurrentIndex(0);
    spbExport->setEnabled(model_->rowCount() > 0);
    editor_->PageControl->setCurrentIndex(0);
}

void TfrmAdv_Main::OnHide() {
    // Hiding before the first show has nothing to update.
    if (!editor_) return;
    spbExport->setEnabled(false);
    editor_->Hidden();
}

void TfrmAdv_Main::Find() {
    // StartSearch runs inside this call, so the wait cursor covers all of it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    discovery_->StartSearch();
    QApplication::restoreOverrideCursor();
}

void TfrmAdv_Main::SortByColumn(int column) {
    // Columns above dcIp are ignored. Example: clicking the same column twice sorts ascending,
    // then descending; a new column starts ascending.
    if (column < 0 || column > dcIp) return;
    EnsureControls();
    if (column == sortColumn_)
        ascending_ = !ascending_;
    else
        sortColumn_ = static_cast<TDeviceColumn>(column), ascending_ = true;
    ListView->horizontalHeader()->setSortIndicatorShown(true);
    ListView->horizontalHeader()->setSortIndicator(column,
                                                   ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Refresh runs now rather than queued, so the header and rows change together.
    resortNeeded_ = true;
    Refresh();
}

void TfrmAdv_Main::Resort() {
    const TDeviceColumn column = sortColumn_;
    const bool ascending = ascending_;
    // The column and direction are copied into the comparator. Equal devices compare false both
    // ways, which keeps the ordering strict.
    discovery_->SortDevices([column, ascending](const TDevInfo& a, const TDevInfo& b) {
        int c = CompareDevices(a, b, column);
        return ascending ? c < 0 : c > 0;
    });
}

void TfrmAdv_Main::ScheduleRefresh() {
    // The list may change many times within one pass of the event loop; the view follows once.
    resortNeeded_ = true;
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] { Refresh(); });
}

void TfrmAdv_Main::Refresh() {
    // Cleared first so a change during this refresh can queue another.
    refreshQueued_ = false;
    QString selectedMac;
    // The selected MAC is read before resorting and rebuilding, because rows move.
    if (const TDevInfo* d = SelectedDevice()) selectedMac = QString::fromStdString(d->Mac);
    if (resortNeeded_) Resort();
    resortNeeded_ = false;
    // Without controls, only the resort happens; EnsureControls repeats the refresh later.
    refreshMissed_ = !editor_;
    if (refreshMissed_) return;
    model_->Refresh();
    int rows = model_->rowCount();
    // A camera that was given new settings is selected again when it is found again; until then no
    // other camera takes its place in the editor.
    const QString& awaited = editor_->AwaitedMac();
    int keep = -1;
    // The awaited camera wins, then the previous selection. Row 0 is chosen only when nothing is
    // selected and no camera is awaited, so an awaited camera's slot is never taken by another.
    if (!awaited.isEmpty()) keep = model_->RowOfMac(awaited);
    if (keep < 0 && !selectedMac.isEmpty()) keep = model_->RowOfMac(selectedMac);
    if (keep >= 0) {
        if (!ListView->selectionModel()->isRowSelected(keep, {})) ListView->selectRow(keep);
    } else if (rows > 0 && !ListView->selectionModel()->hasSelection() && awaited.isEmpty()) {
        ListView->selectRow(0);
    }
    lblDevNum->setText(Tr("IDS_DEVCOUNT") + QString::number(rows));
    // Enabled once a camera is there while the window is shown; an emptied list does not disable it.
    if (rows > 0 && isVisible()) spbExport->setEnabled(true);
    if (rows == 0) {
        // The translated notice when the language file has one, else the built-in English text.
        const std::string plain = GetLangText("Form_frmAdv_Main", "plInfo.Caption");
        plInfo->setText(
            EmptyListNotice(discovery_.get(), plain.empty() ? QString("There is no camera found in the LAN.")
                                                            : QString::fromStdString(plain)));
    }
    plInfo->setVisible(rows == 0);
    FollowCameraAdapter();
    editor_->FollowSelection(); // a replaced record of the shown camera fills the editor again
    // Lets the editor end its wait when the awaited camera reappears.
    editor_->CameraListChanged();
}

const TDevInfo* TfrmAdv_Main::SelectedDevice() const {
    if (!ListView) return nullptr;
    auto rows = ListView->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    // Looks up by MAC, so the result is the manager's current record, or null when that MAC is
    // gone.
    return discovery_->FindByMac(model_->MacAt(rows.first().row()).toStdString());
}

bool TfrmAdv_Main::Export() {
    QString path = hooks_.saveFileName ? hooks_.saveFileName("ipcam.txt")
                                       : QFileDialog::getSaveFileName(this, QString(), "ipcam.txt", "*.txt");
    // A cancel counts as success, so the caller reports no error.
    if (path.isEmpty()) return true; // cancelled
    // Adds an extension only when there is none: "ipcam" becomes "ipcam.txt", while "list.csv"
    // stays as it is.
    if (QFileInfo(path).suffix().isEmpty()) path += ".txt";
    std::vector<const TDevInfo*> rows;
    // Rows keep the view's order; a row whose record is gone is skipped.
    for (int i = 0; i < model_->rowCount(); ++i)
        if (const TDevInfo* d = discovery_->FindByMac(model_->MacAt(i).toStdString())) rows.push_back(d);
    std::string text = ExportText(rows);
    QSaveFile file(path); // written whole or not at all
    // The checks short-circuit in order, so one error message covers open, write and commit
    // failures.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit()) {
        MessageBoxText(file.errorString() + "\n" + path, Tr("IDS_ERROR"), mbIconError, this);
        return false;
    }
    return true;
}

void TfrmAdv_Main::OpenCamera(const QModelIndex& index) {
    // A row whose record has vanished opens nothing; otherwise the editor is refilled first, so
    // OpenLanUrl reads the current values.
    if (!discovery_->FindByMac(model_->MacAt(index.row()).toStdString())) return;
    editor_->RefreshEditor();
    editor_->OpenLanUrl();
}

} // namespace qm
