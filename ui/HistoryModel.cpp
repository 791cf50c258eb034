/*
 * Holds the rows of a history search and makes their cell texts on demand. append() adds batches
 * at the end, whatever order an earlier sort() left, and sort() reorders the stored rows
 * themselves, so rows() follows the table. Door names are kept apart and joined in data().
 */
#include "ui/HistoryModel.h"

#include "events/HistoryCsv.h"
#include "ui/HistoryKinds.h"

#include <algorithm>
#include <iterator>

void THistoryModel::append(std::vector<HistoryRow>& more) {
    if (more.empty())
        return;
    const int first = rowCount();
    // The last row is inclusive: 50 rows added to 100 are rows 100 to 149.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(more.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
    endInsertRows();
    // The elements are still there, emptied by the move; clearing lets the caller fill the vector
    // again.
    more.clear();
}

void THistoryModel::clear() {
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    endResetModel();
}

int THistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kHistoryColumns;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    const HistoryRow& row = m_rows[static_cast<std::size_t>(index.row())];
    if (index.column() == 1) {
        const auto name = m_names.find(row.serial);
        if (name != m_names.end() && !name->second.isEmpty())
            return HistoryField(row, 1) + QLatin1Char(' ') + name->second;
    }
    if (index.column() == 2)
        return KindLabel(row.kind);
    return HistoryField(row, index.column());
}

void THistoryModel::setNames(std::map<std::uint16_t, QString> names) {
    m_names = std::move(names);
    // Without rows there is no valid index to signal.
    if (!m_rows.empty())
        emit dataChanged(index(0, 1), index(rowCount() - 1, 2));
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= kHistoryColumns)
        return {};
    return HistoryColumnName(section);
}

void THistoryModel::sort(int column, Qt::SortOrder order) {
    // A number or a text decides, and the other half stays equal for all rows. Doors sort by
    // serial, not by name, and kinds by KindName, not by the label shown.
    auto key = [column](const HistoryRow& r) -> std::pair<std::int64_t, std::string_view> {
        switch (column) {
        case 0:
            return {r.when, {}};
        case 1:
            return {r.serial, {}};
        case 2:
            return {0, KindName(r.kind)};
        case 3:
            return {0, r.card()};
        case 4:
            return {0, r.holder()};
        default:
            return {0, r.line};
        }
    };
    // A reset drops the view's selection and persistent indexes, which would otherwise point at
    // other rows.
    beginResetModel();
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [&key, order](const HistoryRow& a, const HistoryRow& b) {
                         // Descending swaps the operands instead of negating the result, so equal
                         // rows still compare as equal and keep their order.
                         return order == Qt::AscendingOrder ? key(a) < key(b) : key(b) < key(a);
                     });
    endResetModel();
}
