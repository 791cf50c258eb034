#pragma once

#include "events/HistoryCounts.h"

#include <QWidget>

#include <cstdint>
#include <map>

class QChartView;
class QComboBox;
class QLabel;
class QPushButton;

// The history as a picture: for one door, or every door together, the cards let in, the cards
// refused and the alarms begun on each day of the rows found, as bars; their totals in words;
// and the counts of every door and day exported as CSV (or the picture, as PNG).
class THistoryChart final : public QWidget {
    Q_OBJECT
public:
    explicit THistoryChart(QWidget* parent = nullptr);

    void setCounts(HistoryCounts counts, const std::map<std::uint16_t, QString>& names);
    // Handler. Errors of the platform (IoError) escape it to the standard error box.
    void btExportChartClick();

    QComboBox* cbChartDoor;
    QChartView* chChart;
    QLabel* lblTotals;
    QPushButton* btExportChart;

private:
    void draw();

    HistoryCounts m_counts;
    std::map<std::uint16_t, QString> m_names;
};
