#pragma once
// The advanced window: owns device discovery for the whole run, shows the computer's network beside
// the list of every camera found, sorts, counts, searches again and exports the list; its right half
// is the editor of the selected camera (AdvEditor.h).

#include "discovery/DeviceListOps.h"
#include "netenv/Net2.h"
#include "shell/ui/PageBase.h"

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace qm {

class TAdvEditor;
class TDiscoveryManager;
class TDeviceListModel;
struct TDiscoveryConfig;

class TfrmAdv_Main : public TfrmPageBase {
    Q_OBJECT
  public:
    // adapters: reads the computer's adapters (default: GetNetCards). saveFileName: asks where to export
    // (default: a save dialog); an empty answer cancels.
    struct Hooks {
        std::function<bool(std::vector<TNET_CARD>&)> adapters;
        std::function<QString(const QString& proposed)> saveFileName;
    };
    TfrmAdv_Main(TfrmMain* main, const TDiscoveryConfig& config, Hooks hooks = {});
    ~TfrmAdv_Main() override;

    bool GoBack() override;
    TDiscoveryManager& Discovery() { return *discovery_; }
    // The list's model and the camera editor (made now when the window has not shown yet).
    TDeviceListModel& Model();
    TAdvEditor& Editor();
    const std::vector<TNET_CARD>& Adapters() const { return cards_; }
    // The adapter a camera was found through (by the interface its answer arrived on, else by its
    // address), or null.
    const TNET_CARD* AdapterOf(const TDevInfo& camera) const;
    // Reads the adapters again; the selector, the computer's fields and the adapter a camera counts
    // as found through follow. Runs every few seconds by itself.
    void ReloadAdapters();

    // The record of the selected row, or none.
    const TDevInfo* SelectedDevice() const;
    // "Find": every camera found so far is dropped and a full search pass goes out.
    void Find();
    // Saves the list; false when the file could not be written (the user was told).
    bool Export();
    // Sorting by a column; a second click on the same column reverses the direction.
    void SortByColumn(int column);
    TDeviceColumn SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return ascending_; }

    // Controls, named as the language files name them; null until the window first shows.
    QGroupBox* TeGroupBox1 = nullptr;
    QLabel* lblCard = nullptr;
    QComboBox* cmbCards = nullptr;
    QLineEdit* edCurIP = nullptr;
    QLineEdit* edCurSubmask = nullptr;
    QLineEdit* edCurGate = nullptr;
    QGroupBox* TeGroupBox2 = nullptr;
    QTableView* ListView = nullptr;
    QLabel* plInfo = nullptr;
    QLabel* lblDevNum = nullptr;
    QPushButton* btnFind = nullptr;
    QPushButton* spbExport = nullptr;
    QGroupBox* TeGroupBox3 = nullptr;

    void setVisible(bool visible) override;

  protected:
    void OnShow() override;
    void OnHide() override;

  private:
    void EnsureControls();
    void BuildControls();
    // The selected adapter: the selector's once there is one.
    int CurrentCard() const;
    void AdapterChanged();
    void FillAdapterSelector();
    // Selects the adapter of the selected camera when the selection moved to another camera (or that
    // camera's adapter changed); a choice the user made stays until then.
    void FollowCameraAdapter();
    void ScheduleRefresh();
    void Refresh();
    void Resort();
    void OpenCamera(const QModelIndex& index);

    Hooks hooks_;
    std::unique_ptr<TDiscoveryManager> discovery_;
    std::vector<TNET_CARD> cards_;
    TDeviceListModel* model_ = nullptr;
    TAdvEditor* editor_ = nullptr;
    QTimer* tick_ = nullptr;
    QTimer* adapterTimer_ = nullptr;
    QString followedMac_; // the camera whose adapter the selector last followed
    unsigned followedAdapter_ = 0;
    int card_ = -1;
    bool refreshQueued_ = false;
    bool refreshMissed_ = false; // the list changed before the controls were made
    bool resortNeeded_ = true;
    TDeviceColumn sortColumn_ = dcIp;
    bool ascending_ = true;
};

} // namespace qm
