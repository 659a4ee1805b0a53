/*
 * Keeps the advanced window's camera table in step with the discovery manager's list. Refresh
 * rebuilds a light snapshot (MAC, series letter, name, IP) and compares it with the rows shown, so
 * the view keeps its selection and scroll while values change. The MAC is the row key but is not
 * itself a column. MacAt and RowOfMac map between rows and MAC texts for the window's selection
 * handling.
 */
#include "advanced/DeviceListModel.h"

#include "discovery/DiscoveryManager.h"

namespace qm {

void TDeviceListModel::Refresh() {
    // With no manager set, the snapshot stays empty and the table ends up with no rows.
    QVector<Row> now;
    if (manager_) {
        now.reserve(static_cast<int>(manager_->Count()));
        for (std::size_t i = 0; i < manager_->Count(); ++i) {
            const TDevInfo& d = manager_->At(i);
            now.push_back({QString::fromStdString(d.Mac),
                           QString::fromUtf8(SeriesLetter(d.Family).data(), SeriesLetter(d.Family).size()),
                           QString::fromStdString(d.Name), QString::fromStdString(d.IP)});
        }
    }
    // The keys match only when both lists hold the same MACs in the same order. For example, rows
    // A,B becoming B,A or A,B,C forces a reset, because no single row can be told apart from a
    // moved one.
    bool sameKeys = now.size() == rows_.size();
    for (int i = 0; sameKeys && i < now.size(); ++i)
        sameKeys = now[i].mac == rows_[i].mac;
    if (!sameKeys) {
        beginResetModel();
        rows_ = std::move(now);
        endResetModel();
        return;
    }
    // Same keys in the same order: only rows whose shown values differ are reported. For example,
    // if B's IP changes in A,B, one dataChanged covers row 1 across all columns.
    for (int i = 0; i < now.size(); ++i) {
        if (now[i] == rows_[i]) continue;
        rows_[i] = now[i];
        emit dataChanged(index(i, 0), index(i, colCount - 1));
    }
}

QString TDeviceListModel::MacAt(int row) const {
    return row >= 0 && row < rows_.size() ? rows_[row].mac : QString();
}

int TDeviceListModel::RowOfMac(const QString& mac) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].mac == mac) return i;
    return -1;
}

QVariant TDeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& r = rows_[index.row()];
    // A long name is cut in its narrow column: the whole of it shows on hover.
    if (role == Qt::ToolTipRole) return index.column() == colName ? QVariant(r.name) : QVariant();
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case colSeries:
        return r.series;
    case colName:
        return r.name;
    case colIp:
        return r.ip;
    default:
        return {};
    }
}

QVariant TDeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display headers come from headers_. Vertical headers and other roles fall
    // back to the base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < colCount)
        return headers_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool TDeviceListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                     int role) {
    // Only EditRole on a horizontal section in range is stored, so a retranslation can rename the
    // columns. Anything else is refused with false.
    if (orientation != Qt::Horizontal || section < 0 || section >= colCount || role != Qt::EditRole)
        return false;
    headers_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

} // namespace qm
