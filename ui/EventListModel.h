#pragma once

#include <QAbstractListModel>

#include <string>
#include <vector>

// The lines of lbEvents, kept in ascending byte order of their Windows-1252 text, so that
// lines starting with time stamps of one form sort by time. An insert is a binary search
// plus one vector insert; events arrive mostly in time order, so it is usually an append.
class TEventListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Inserts after the lines that sort equal to it; returns its row.
    int add(std::string line);
    void clear();
    const std::string& line(int row) const { return m_lines[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::string> m_lines;
};
