#include "ui/EventListModel.h"

#include "data/Ansi.h"

#include <algorithm>

int TEventListModel::add(std::string line) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned.
    const auto at = std::upper_bound(m_lines.begin(), m_lines.end(), line);
    const int row = static_cast<int>(at - m_lines.begin());
    beginInsertRows(QModelIndex(), row, row);
    m_lines.insert(at, std::move(line));
    endInsertRows();
    return row;
}

void TEventListModel::clear() {
    beginResetModel();
    m_lines.clear();
    m_lines.shrink_to_fit();
    endResetModel();
}

int TEventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant TEventListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return FromAnsi(line(index.row()));
}
