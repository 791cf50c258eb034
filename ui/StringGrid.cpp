#include "ui/StringGrid.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyleOptionHeader>
#include <QStylePainter>

#include <vector>

class TStringGridModel final : public QAbstractTableModel {
public:
    TStringGridModel(int cols, int rows, QObject* parent)
        : QAbstractTableModel(parent), m_cols(cols), m_rows(rows),
          m_cells(static_cast<std::size_t>(cols * rows)) {}

    QString& cell(int col, int row) {
        return m_cells[static_cast<std::size_t>(row * m_cols + col)];
    }
    const QString& cell(int col, int row) const {
        return m_cells[static_cast<std::size_t>(row * m_cols + col)];
    }
    void changed(int col, int row) {
        if (col == 0 || row == 0) {
            const auto o = col == 0 ? Qt::Vertical : Qt::Horizontal;
            const int s = col == 0 ? row - 1 : col - 1;
            if (s >= 0)
                emit headerDataChanged(o, s, s);
        } else {
            const QModelIndex i = index(row - 1, col - 1);
            emit dataChanged(i, i, {Qt::DisplayRole});
        }
    }
    void reset(const std::function<QString(int, int)>& text) {
        beginResetModel();
        for (int r = 0; r < m_rows; ++r)
            for (int c = 0; c < m_cols; ++c)
                cell(c, r) = text(c, r);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_rows - 1;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_cols - 1;
    }
    QVariant data(const QModelIndex& i, int role) const override {
        if (role != Qt::DisplayRole || !i.isValid())
            return {};
        return cell(i.column() + 1, i.row() + 1);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        return o == Qt::Horizontal ? cell(section + 1, 0) : cell(0, section + 1);
    }
    Qt::ItemFlags flags(const QModelIndex&) const override {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

private:
    int m_cols;
    int m_rows;
    std::vector<QString> m_cells;
};

TStringGrid::TStringGrid(int colCount, int rowCount, QWidget* parent)
    : QTableView(parent), m_cols(colCount), m_rows(rowCount),
      m_model(new TStringGridModel(colCount, rowCount, this)) {
    setModel(m_model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionsClickable(false);
    setCornerButtonEnabled(false);
    // The corner is cell (0, 0); the view draws it as an empty button.
    m_corner = findChild<QAbstractButton*>();
    if (m_corner != nullptr)
        m_corner->installEventFilter(this);
}

QString TStringGrid::Cells(int col, int row) const {
    return m_model->cell(col, row);
}

void TStringGrid::SetCell(int col, int row, const QString& text) {
    m_model->cell(col, row) = text;
    m_model->changed(col, row);
    if (col == 0 && row == 0)
        viewport()->parentWidget()->update();
}

void TStringGrid::Fill(const std::function<QString(int, int)>& text) {
    const int c = Col();
    const int r = Row();
    m_model->reset(text);
    SetCurrent(c, r);
}

int TStringGrid::Col() const {
    return currentIndex().isValid() ? currentIndex().column() + 1 : 1;
}

int TStringGrid::Row() const {
    return currentIndex().isValid() ? currentIndex().row() + 1 : 1;
}

void TStringGrid::SetCurrent(int col, int row) {
    setCurrentIndex(m_model->index(row - 1, col - 1));
}

QRect TStringGrid::CellRect(int col, int row) const {
    return visualRect(m_model->index(row - 1, col - 1)).translated(viewport()->pos());
}

void TStringGrid::SetColWidth(int col, int width) {
    if (col == 0)
        verticalHeader()->setFixedWidth(width);
    else
        setColumnWidth(col - 1, width);
}

int TStringGrid::ColWidth(int col) const {
    return col == 0 ? verticalHeader()->width() : columnWidth(col - 1);
}

void TStringGrid::SetRowHeights(int height) {
    verticalHeader()->setMinimumSectionSize(height);
    verticalHeader()->setDefaultSectionSize(height);
    horizontalHeader()->setFixedHeight(height);
}

void TStringGrid::keyPressEvent(QKeyEvent* e) {
    if (OnKeyDown) {
        e->ignore();
        OnKeyDown(e);
        if (e->isAccepted())
            return;
        e->accept();
    }
    QTableView::keyPressEvent(e);
}

bool TStringGrid::eventFilter(QObject* watched, QEvent* e) {
    // The view filters its own scroll bars' events too.
    if (watched != m_corner || e->type() != QEvent::Paint)
        return QTableView::eventFilter(watched, e);
    QStylePainter painter(m_corner);
    QStyleOptionHeader opt;
    opt.initFrom(m_corner);
    // Not clickable, yet drawn like the other headers.
    opt.state |= QStyle::State_Enabled;
    opt.palette.setCurrentColorGroup(QPalette::Active);
    opt.rect = m_corner->rect();
    opt.position = QStyleOptionHeader::OnlyOneSection;
    opt.text = Cells(0, 0);
    opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    painter.drawControl(QStyle::CE_Header, opt);
    return true;
}
