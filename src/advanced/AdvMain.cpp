#include "advanced/AdvMain.h"

#include "advanced/DeviceListModel.h"
#include "discovery/DiscoveryManager.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace qm {

TfrmAdv_Main::TfrmAdv_Main(TfrmMain* main, const TDiscoveryConfig& config) : TfrmPageBase(main, "frmAdv_Main") {
    setWindowTitle("Advance Mode");
    model_ = new TDeviceListModel(this);

    ListView = new QTableView(this);
    ListView->setObjectName("ListView");
    ListView->setGeometry(8, 8, 300, 340);
    ListView->setModel(model_);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->verticalHeader()->hide();
    ListView->horizontalHeader()->setStretchLastSection(true);
    ListView->setColumnWidth(TDeviceListModel::colSeries, 50);
    ListView->setColumnWidth(TDeviceListModel::colName, 120);

    btnFind = new QPushButton("Find", this);
    btnFind->setObjectName("btnFind");
    btnFind->setGeometry(8, 354, 80, 28);

    lblDevNum = new QLabel(this);
    lblDevNum->setObjectName("lblDevNum");
    lblDevNum->setGeometry(100, 358, 200, 20);

    discovery_ = std::make_unique<TDiscoveryManager>(main->HandOver(), config);
    model_->SetManager(discovery_.get());
    main->SetDiscovery(discovery_.get());
    discovery_->DevicesChanged = [this] { ScheduleRefresh(); };
    discovery_->DeviceAdded = [this](const TDevInfo&) {
        if (!ListView->selectionModel()->hasSelection()) ScheduleRefresh();
    };
    connect(btnFind, &QPushButton::clicked, this, [this] { discovery_->StartSearch(); });

    discovery_->StartDiscovery();
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] { discovery_->Tick(); });
    tick_->start();
}

TfrmAdv_Main::~TfrmAdv_Main() {
    tick_->stop();
    if (Main()) Main()->SetDiscovery(nullptr);
    discovery_->StopDiscovery();
}

bool TfrmAdv_Main::GoBack() {
    Main()->ShowPage("TfrmSel_Mode");
    return true;
}

void TfrmAdv_Main::OnShow() { discovery_->SearchPass(0, false); }

void TfrmAdv_Main::ScheduleRefresh() {
    // The list may change many times within one pass of the event loop; the view follows once.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] { Refresh(); });
}

void TfrmAdv_Main::Refresh() {
    refreshQueued_ = false;
    model_->Refresh();
    if (!ListView->selectionModel()->hasSelection() && model_->rowCount() > 0) ListView->selectRow(0);
    lblDevNum->setText(Tr("IDS_DEVCOUNT") + QString::number(model_->rowCount()));
}

} // namespace qm
