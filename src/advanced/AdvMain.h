#pragma once
// The advanced window: owns device discovery for the whole run and lists every camera found.

#include "shell/ui/PageBase.h"

#include <memory>

class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace qm {

class TDiscoveryManager;
class TDeviceListModel;
struct TDiscoveryConfig;

class TfrmAdv_Main : public TfrmPageBase {
    Q_OBJECT
public:
    TfrmAdv_Main(TfrmMain* main, const TDiscoveryConfig& config);
    ~TfrmAdv_Main() override;

    bool GoBack() override;
    TDiscoveryManager& Discovery() { return *discovery_; }
    TDeviceListModel& Model() { return *model_; }

    QTableView* ListView = nullptr;
    QPushButton* btnFind = nullptr;
    QLabel* lblDevNum = nullptr;

protected:
    void OnShow() override;

private:
    void ScheduleRefresh();
    void Refresh();

    std::unique_ptr<TDiscoveryManager> discovery_;
    TDeviceListModel* model_ = nullptr;
    QTimer* tick_ = nullptr;
    bool refreshQueued_ = false;
};

} // namespace qm
