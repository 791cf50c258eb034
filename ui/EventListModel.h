#pragma once

#include <QAbstractListModel>

#include <cstddef>
#include <string>
#include <vector>

// The lines of lbEvents, kept in ascending byte order of their Windows-1252 text, so that
// lines starting with time stamps of one form sort by time. The list keeps the newest lines
// only (the History window has the rest): beyond its limit the first line, the oldest, goes.
// Lines sit in blocks of a few hundred, so that an insert anywhere moves a block, not the list.
class TEventListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kDefaultLimit = 10000;

    explicit TEventListModel(QObject* parent = nullptr, int limit = kDefaultLimit);

    // Inserts after the lines that sort equal to it; returns its row, or -1 when the list is
    // full and the line would be its oldest.
    int add(std::string line);
    // Many lines as one change (a day's log): sorted and merged in n log n, whatever their
    // order, and the view told once instead of once a line.
    void addAll(std::vector<std::string> lines);
    void clear();
    const std::string& line(int row) const;
    int limit() const { return m_limit; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    using Block = std::vector<std::string>;
    // The block and the place in it of a row.
    std::pair<std::size_t, std::size_t> locate(int row) const;
    void dropOldest();

    int m_limit;
    int m_count = 0;
    std::vector<Block> m_blocks; // none empty
};
