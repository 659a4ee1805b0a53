#pragma once
// The camera list of the advanced window over the discovery manager's list. A refresh compares a light
// snapshot of the shown values and only tells the view about rows that changed.

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

namespace qm {

class TDiscoveryManager;

class TDeviceListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { colSeries, colName, colIp, colCount };

    explicit TDeviceListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void SetManager(const TDiscoveryManager* manager) { manager_ = manager; }
    // Brings the rows in line with the manager's list.
    void Refresh();
    // The MAC text of a row (the list's key), empty when out of range.
    QString MacAt(int row) const;
    // The row of a MAC text, -1 when no row has it.
    int RowOfMac(const QString& mac) const;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows_.size();
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : colCount; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

  private:
    struct Row {
        QString mac, series, name, ip;
        bool operator==(const Row&) const = default;
    };
    const TDiscoveryManager* manager_ = nullptr;
    QVector<Row> rows_;
    QString headers_[colCount] = {"Series", "Name", "IP Address"};
};

} // namespace qm
