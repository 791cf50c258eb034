#pragma once

#include "events/HistoryScan.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <map>
#include <vector>

// The rows of a history search, one column per field as the CSV export has them, but the door
// by its name beside the serial and the kind in words. Sorting is stable and done here, so that
// a million rows sort without a proxy.
class THistoryModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void append(std::vector<HistoryRow>& more); // moves the rows out of `more`
    void clear();
    const std::vector<HistoryRow>& rows() const { return m_rows; }
    void setNames(std::map<std::uint16_t, QString> names);
    const std::map<std::uint16_t, QString>& names() const { return m_names; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    std::vector<HistoryRow> m_rows;
    std::map<std::uint16_t, QString> m_names;
};
