/*
 * Draws the counts of the chosen door as three bars a day, with totals beside the door box, and
 * exports them. setCounts() stores the counts and names, refills the door box and calls draw(); a
 * new choice in the box calls draw() too. draw() builds a whole new chart from the stored counts
 * each time. The counts are keyed by door serial and day number.
 */
#include "ui/HistoryChart.h"

#include "data/ReplaceFile.h"
#include "data/WorkFiles.h"
#include "ui/ErrorBox.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <set>

namespace {

// Outside the range of the 16-bit serials, so it cannot be taken for a door.
constexpr int kEveryDoor = -1;
// A year of days still reads as bars; a longer range shows its last year.
constexpr qint64 kMaxDays = 366;

// 20261215 gives year 2026, month 12, day 15.
QDate DayDate(int day) {
    return QDate(day / 10000, day / 100 % 100, day % 100);
}

QString DoorLabel(std::uint16_t serial, const std::map<std::uint16_t, QString>& names) {
    const auto n = names.find(serial);
    return n == names.end() || n->second.isEmpty()
               ? SerialText(serial)
               : SerialText(serial) + QLatin1Char(' ') + n->second;
}

} // namespace

THistoryChart::THistoryChart(QWidget* parent) : QWidget(parent) {
    cbChartDoor = new QComboBox(this);
    cbChartDoor->setObjectName(QStringLiteral("cbChartDoor"));
    cbChartDoor->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    chChart = new QChartView(this);
    chChart->setObjectName(QStringLiteral("chChart"));
    chChart->setRenderHint(QPainter::Antialiasing);
    lblTotals = new QLabel(this);
    lblTotals->setObjectName(QStringLiteral("lblTotals"));
    btExportChart = new QPushButton(QStringLiteral("Export counts"), this);
    btExportChart->setObjectName(QStringLiteral("btExportChart"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Door"), this));
    top->addWidget(cbChartDoor);
    top->addWidget(lblTotals, 1);
    top->addWidget(btExportChart);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(chChart, 1);

    connect(cbChartDoor, &QComboBox::currentIndexChanged, this, [this] { draw(); });
    connect(btExportChart, &QPushButton::clicked, this,
            [this] { Guarded([this] { btExportChartClick(); }); });
    // Without counts this sets the text for an empty result and disables the export.
    draw();
}

void THistoryChart::setCounts(HistoryCounts counts, const std::map<std::uint16_t, QString>& names) {
    m_counts = std::move(counts);
    m_names = names;
    // The choice is kept by serial, since its index can change on refill. An empty box has no
    // valid data and counts as every door.
    const int chosen =
        cbChartDoor->currentData().isValid() ? cbChartDoor->currentData().toInt() : kEveryDoor;
    // Joins the doors that have a name with those that only have counts, each once and in order of
    // serial.
    std::set<std::uint16_t> doors;
    for (const auto& [serial, name] : m_names)
        doors.insert(serial);
    for (const auto& [key, c] : m_counts)
        doors.insert(key.first);
    {
        // Without the blocker the refill would set off draw() for each change of the current
        // index.
        const QSignalBlocker filling(cbChartDoor);
        cbChartDoor->clear();
        cbChartDoor->addItem(QStringLiteral("(every door)"), kEveryDoor);
        for (const std::uint16_t serial : doors)
            cbChartDoor->addItem(DoorLabel(serial, m_names), int{serial});
        // A door no longer listed gives -1, which becomes index 0, every door.
        cbChartDoor->setCurrentIndex(std::max(0, cbChartDoor->findData(chosen)));
    }
    draw();
}

void THistoryChart::draw() {
    const int door =
        cbChartDoor->currentData().isValid() ? cbChartDoor->currentData().toInt() : kEveryDoor;
    std::map<int, DayCounts> days;
    for (const auto& [key, c] : m_counts) {
        if (door != kEveryDoor && key.first != door)
            continue;
        // A new day starts at zero. For every door, the counts of all serials on that day add up
        // here.
        DayCounts& d = days[key.second];
        d.granted += c.granted;
        d.denied += c.denied;
        d.alarms += c.alarms;
    }
    auto* granted = new QBarSet(QStringLiteral("Granted"));
    auto* denied = new QBarSet(QStringLiteral("Denied"));
    auto* alarms = new QBarSet(QStringLiteral("Alarms"));
    granted->setColor(QColor(0x3a, 0x9a, 0x4a));
    denied->setColor(QColor(0xd0, 0x8a, 0x1a));
    alarms->setColor(QColor(0xc0, 0x30, 0x30));
    QStringList labels;
    DayCounts total;
    if (!days.empty()) {
        // Every day of the range gets its place, those without events too.
        QDate first = DayDate(days.begin()->first);
        const QDate last = DayDate(days.rbegin()->first);
        // Both ends count, so 365 days back gives 366 bars: a range ending 2026-12-31 starts no
        // earlier than 2025-12-31. Days cut off here are missing from the totals too.
        first = std::max(first, last.addDays(1 - kMaxDays));
        for (QDate d = first; d <= last; d = d.addDays(1)) {
            const auto it = days.find(d.year() * 10000 + d.month() * 100 + d.day());
            const DayCounts c = it == days.end() ? DayCounts{} : it->second;
            *granted << c.granted;
            *denied << c.denied;
            *alarms << c.alarms;
            total.granted += c.granted;
            total.denied += c.denied;
            total.alarms += c.alarms;
            labels << d.toString(QStringLiteral("MM-dd"));
        }
    }
    auto* series = new QBarSeries;
    series->append({granted, denied, alarms});
    auto* chart = new QChart;
    // The series has to be in the chart before an axis can be attached to it. The chart then owns
    // the series and its axes, and the series owns its bar sets.
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(labels);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    // Starts at 1 so that days with only zeros still give the axis a range.
    qreal highest = 1;
    for (const QBarSet* s : {granted, denied, alarms})
        for (int i = 0; i < s->count(); ++i)
            highest = std::max(highest, s->at(i));
    auto* y = new QValueAxis;
    y->setLabelFormat(QStringLiteral("%d"));
    y->setRange(0, highest);
    y->applyNiceNumbers();
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setTitle(cbChartDoor->currentText());
    // setChart() gives the previous chart back to the caller, who has to delete it.
    QChart* old = chChart->chart();
    chChart->setChart(chart);
    delete old;
    lblTotals->setText(labels.isEmpty()
                           ? QStringLiteral("No access and no alarm in the rows found")
                           : QStringLiteral("%1 granted, %2 denied, %3 alarm(s) over %4 day(s)")
                                 .arg(total.granted)
                                 .arg(total.denied)
                                 .arg(total.alarms)
                                 .arg(labels.size()));
    // Looks at the counts of all doors, not of the chosen one, since the CSV holds them all.
    btExportChart->setEnabled(!m_counts.empty());
}

void THistoryChart::btExportChartClick() {
    const QString name = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export counts"), QString(),
        QStringLiteral("CSV files (*.csv);;The chart as a picture (*.png)"));
    // The dialog was cancelled.
    if (name.isEmpty())
        return;
    // Movements of every door: closed to other users, never written through a link.
    QByteArray csv;
    // The ending of the name decides, not the filter picked in the dialog; a name without an
    // ending gets CSV.
    if (name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        QBuffer png(&csv);
        png.open(QIODevice::WriteOnly);
        // Takes the view as it is on screen, so the picture shows the chosen door only. It is
        // encoded in memory so that both formats are written by the same call below.
        chChart->grab().save(&png, "PNG");
    } else {
        csv = HistoryCountsCsv(m_counts, m_names);
    }
    ReplaceFile(name, std::string_view(csv.constData(), static_cast<std::size_t>(csv.size())));
}
