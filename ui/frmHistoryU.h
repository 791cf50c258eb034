#pragma once

#include "events/HistoryQuery.h"

#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTabWidget;
class THistoryChart;
class THistoryModel;
class THistorySource;
struct HistoryRow;

// The non-modal "Event history" window: filters over the daily logs, the matches in a sortable
// table (doors by name, kinds in words), their count, and the CSV export; or, on the Chart
// tab, per door and day the cards granted and denied and the alarms begun, with their export. It
// opens on today's events of every controller. A search runs on a thread of its own
// (THistorySearch), so the engine and the drain go on while it runs; its days come in as they are
// read, with a progress bar and a Cancel button, and when the range reaches today the table then
// follows the logger's new lines. An attached window's searches go to the logger through the broker
// instead (another source).
class TfrmHistory final : public QWidget {
    Q_OBJECT
public:
    // The logs of the working folder.
    TfrmHistory(QString workDir, QWidget* parent = nullptr);
    // Takes the source as a child.
    TfrmHistory(THistorySource* source, QWidget* parent = nullptr);
    ~TfrmHistory() override;

    bool searching() const;
    bool following() const;

    // Handlers. Errors of the platform (IoError) escape them to the standard error box.
    void btSearchClick();
    void btCancelClick();
    void btExportClick();

    QLineEdit* edFrom;
    QLineEdit* edTo;
    QLineEdit* edControllers; // doors by name or serial
    QComboBox* cbDoors;       // adds a door to edControllers by its name
    QLineEdit* edCard;
    QLineEdit* edHolder;
    QComboBox* cbKind;
    QLineEdit* edText;
    QPushButton* btSearch;
    QPushButton* btCancel;
    QPushButton* btExport;
    QTabWidget* tbViews; // the rows, or the chart of their counts
    QTableView* sgEvents;
    THistoryChart* chHistory;
    QLabel* lblCount;
    QLabel* lblSkipped;
    QProgressBar* pbSearch;
    THistoryModel* sgEventsRows;

private:
    std::optional<HistoryQuery> queryFromFields();
    void take(std::vector<HistoryRow>& rows);
    // Sorts the rows as the header shows, unless that is time order. True when it is not.
    bool keepOrder();
    void showCount();
    // The site's doors by name: in the table, in cbDoors, and for names typed in edControllers.
    void takeDoors();
    void drawChart();
    QString controllersText() const;

    THistorySource* m_search;
};
