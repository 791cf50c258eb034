#pragma once

#include <QString>
#include <QTableView>

#include <functional>

class QKeyEvent;
class TStringGridModel;

// A grid of texts addressed as (column, row) with row 0 and column 0 fixed: they show as the
// headers, stay in view while the rest scrolls and cannot be selected. The grid never edits a
// cell by itself.
class TStringGrid final : public QTableView {
    Q_OBJECT
public:
    TStringGrid(int colCount, int rowCount, QWidget* parent = nullptr);

    int ColCount() const { return m_cols; }
    int RowCount() const { return m_rows; }
    QString Cells(int col, int row) const;
    void SetCell(int col, int row, const QString& text);
    // Replaces every cell at once.
    void Fill(const std::function<QString(int col, int row)>& text);

    // The current cell; column and row 1 or more.
    int Col() const;
    int Row() const;
    void SetCurrent(int col, int row);
    // A cell's rectangle in the grid's own coordinates.
    QRect CellRect(int col, int row) const;
    void SetColWidth(int col, int width);
    int ColWidth(int col) const;
    void SetRowHeights(int height);

    // Runs before the grid's own key handling; an accepted event goes no further.
    std::function<void(QKeyEvent*)> OnKeyDown;

    void keyboardSearch(const QString&) override {} // typing does not jump to a row

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    int m_cols;
    int m_rows;
    TStringGridModel* m_model;
    QWidget* m_corner = nullptr;
};
