/*
 * Keeps text lines sorted across a row of sorted blocks and tells the attached views of each
 * change. A single line finds its block and then its place by binary search, while a batch is
 * merged with all lines held and the blocks are built anew. Both ways trim from the front to the
 * limit. A row number counts through the blocks in order.
 */
#include "ui/EventListModel.h"

#include "data/Ansi.h"

#include <algorithm>

namespace {

// A block splits in two past this size; a few hundred strings move in one insert at most.
constexpr std::size_t kBlockMax = 512;

} // namespace

TEventListModel::TEventListModel(QObject* parent, int limit)
    : QAbstractListModel(parent), m_limit(std::max(limit, 1)) {}

int TEventListModel::add(std::string line) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned. The first
    // block whose last line sorts after the new one takes it.
    const auto block =
        std::upper_bound(m_blocks.begin(), m_blocks.end(), line,
                         [](const std::string& l, const Block& b) { return l < b.back(); });
    std::size_t b = static_cast<std::size_t>(block - m_blocks.begin());
    // No block ends after this line, so it goes to the last one, or to a new one when that is
    // full. Lines arriving in order thus fill blocks without splitting them.
    if (b == m_blocks.size()) {
        if (m_blocks.empty() || m_blocks.back().size() >= kBlockMax)
            m_blocks.emplace_back();
        b = m_blocks.size() - 1;
    }
    Block& into = m_blocks[b];
    const auto at = std::upper_bound(into.begin(), into.end(), line);
    // Checked before anything changes. A block just added is not left empty by this return: it is
    // either not the first, or the list held no line.
    if (m_count >= m_limit && b == 0 && at == into.begin())
        return -1; // older than every line kept
    int row = static_cast<int>(at - into.begin());
    // With blocks of 256 and 300 lines, place 10 in the second is row 266.
    for (std::size_t i = 0; i < b; ++i)
        row += static_cast<int>(m_blocks[i].size());
    beginInsertRows(QModelIndex(), row, row);
    into.insert(at, std::move(line));
    ++m_count;
    if (into.size() > kBlockMax) {
        Block upper(std::make_move_iterator(into.begin() + kBlockMax / 2),
                    std::make_move_iterator(into.end()));
        into.resize(kBlockMax / 2);
        m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
    }
    endInsertRows();
    if (m_count > m_limit) {
        dropOldest();
        // Row 0 went, so the new line moved up by one. It was not row 0 itself, as that case
        // returned above.
        --row;
    }
    return row;
}

void TEventListModel::addAll(std::vector<std::string> lines) {
    if (lines.empty())
        return;
    // Equal lines keep their order after those already shown, as add() places them.
    std::stable_sort(lines.begin(), lines.end());
    std::vector<std::string> kept;
    kept.reserve(static_cast<std::size_t>(m_count) + lines.size());
    for (Block& b : m_blocks)
        std::move(b.begin(), b.end(), std::back_inserter(kept));
    const auto old = static_cast<std::ptrdiff_t>(kept.size());
    std::move(lines.begin(), lines.end(), std::back_inserter(kept));
    std::inplace_merge(kept.begin(), kept.begin() + old, kept.end());
    // With a limit of 10000, 9990 lines held and 30 new, the first 20 are left out.
    const std::size_t from = kept.size() > static_cast<std::size_t>(m_limit)
                                 ? kept.size() - static_cast<std::size_t>(m_limit)
                                 : 0;
    beginResetModel();
    m_blocks.clear();
    // Blocks start half full, which leaves room for later single inserts.
    for (std::size_t i = from; i < kept.size(); i += kBlockMax / 2)
        m_blocks.emplace_back(
            std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(i)),
            std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(i + kBlockMax / 2, kept.size()))));
    m_count = static_cast<int>(kept.size() - from);
    endResetModel();
}

void TEventListModel::dropOldest() {
    beginRemoveRows(QModelIndex(), 0, 0);
    Block& first = m_blocks.front();
    first.erase(first.begin());
    // locate() and add() count on no block being empty.
    if (first.empty())
        m_blocks.erase(m_blocks.begin());
    --m_count;
    endRemoveRows();
}

void TEventListModel::clear() {
    beginResetModel();
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_count = 0;
    endResetModel();
}

std::pair<std::size_t, std::size_t> TEventListModel::locate(int row) const {
    auto r = static_cast<std::size_t>(row);
    std::size_t b = 0;
    // The row must be below the count, or this runs past the last block.
    while (r >= m_blocks[b].size()) {
        r -= m_blocks[b].size();
        ++b;
    }
    return {b, r};
}

const std::string& TEventListModel::line(int row) const {
    const auto [b, r] = locate(row);
    return m_blocks[b][r];
}

int TEventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_count;
}

QVariant TEventListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return FromAnsi(line(index.row()));
}
