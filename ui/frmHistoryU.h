#pragma once

#include "events/HistoryQuery.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class THistoryModel;
class THistoryScan;

// The non-modal "Event history" window: filters over the daily logs, the matches in a sortable
// table, their count, and the CSV export. A search reads one day per pass of the event loop,
// so the engine and the drain go on while it runs.
class TfrmHistory final : public QWidget {
    Q_OBJECT
public:
    TfrmHistory(QString workDir, QWidget* parent = nullptr);
    ~TfrmHistory() override;

    bool searching() const { return m_scan != nullptr; }

    // Handlers. Errors of the platform (IoError) escape them to the standard error box.
    void btSearchClick();
    void btExportClick();

    QLineEdit* edFrom;
    QLineEdit* edTo;
    QLineEdit* edControllers;
    QLineEdit* edCard;
    QLineEdit* edHolder;
    QComboBox* cbKind;
    QLineEdit* edText;
    QPushButton* btSearch;
    QPushButton* btExport;
    QTableView* sgEvents;
    QLabel* lblCount;
    THistoryModel* sgEventsRows;

private:
    std::optional<HistoryQuery> queryFromFields();
    void searchStep();
    void showCount();

    QString m_workDir;
    std::unique_ptr<THistoryScan> m_scan;
    QTimer m_step;
};
