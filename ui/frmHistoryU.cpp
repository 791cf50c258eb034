#include "ui/frmHistoryU.h"

#include "data/IoError.h"
#include "data/ReplaceFile.h"
#include "data/WorkFiles.h"
#include "events/HistoryCounts.h"
#include "events/HistoryCsv.h"
#include "events/HistoryScan.h"
#include "ui/ErrorBox.h"
#include "ui/HistoryChart.h"
#include "ui/HistoryKinds.h"
#include "ui/HistoryModel.h"
#include "ui/HistorySearch.h"

#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLineEdit* Edit(const char* name, const char* placeholder) {
    auto* edit = Named(new QLineEdit, name);
    edit->setPlaceholderText(QString::fromUtf8(placeholder));
    return edit;
}

} // namespace

TfrmHistory::TfrmHistory(QString workDir, QWidget* parent)
    : TfrmHistory(new THistorySearch(std::move(workDir)), parent) {}

TfrmHistory::TfrmHistory(THistorySource* source, QWidget* parent)
    : QWidget(parent, Qt::Window), m_search(source) {
    m_search->setParent(this);
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("Event history"));
    resize(900, 560);

    edFrom = Edit("edFrom", "yyyy-mm-dd or yyyy-mm-ddThh:mm[:ss]");
    edTo = Edit("edTo", "yyyy-mm-dd (the whole day) or yyyy-mm-ddThh:mm[:ss]");
    edControllers = Edit("edControllers", "doors by name or serial, apart by commas; empty: all");
    cbDoors = Named(new QComboBox, "cbDoors");
    cbDoors->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    edCard = Edit("edCard", "such as 0C:12345");
    edHolder = Edit("edHolder", "part of the name, any case");
    cbKind = Named(new QComboBox, "cbKind");
    cbKind->addItem(QStringLiteral("(any)"));
    for (EventKind k : kAllKinds)
        cbKind->addItem(KindLabel(k), QString::fromLatin1(KindName(k)));
    edText = Edit("edText", "part of the line, any case");
    btSearch = Named(new QPushButton(QStringLiteral("Search")), "btSearch");
    btCancel = Named(new QPushButton(QStringLiteral("Cancel")), "btCancel");
    btExport = Named(new QPushButton(QStringLiteral("Export CSV")), "btExport");
    lblCount = Named(new QLabel, "lblCount");
    lblSkipped = Named(new QLabel, "lblSkipped");
    lblSkipped->setWordWrap(true);
    lblSkipped->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSkipped->hide();
    pbSearch = Named(new QProgressBar, "pbSearch");
    pbSearch->setMaximumWidth(200);
    pbSearch->hide();

    sgEventsRows = new THistoryModel(this);
    sgEvents = Named(new QTableView, "sgEvents");
    sgEvents->setModel(sgEventsRows);
    sgEvents->setSortingEnabled(true);
    sgEvents->sortByColumn(0, Qt::AscendingOrder);
    sgEvents->verticalHeader()->hide();
    // Fixed row heights: the view never measures a million rows.
    sgEvents->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sgEvents->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    sgEvents->horizontalHeader()->setStretchLastSection(true);
    sgEvents->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgEvents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgEvents->setWordWrap(false);
    // Time, the door with its name, the kind in words, card, holder; the line takes the rest.
    const int widths[] = {150, 150, 230, 80, 140};
    for (int column = 0; column < 5; ++column)
        sgEvents->setColumnWidth(column, widths[column]);

    auto* filters = new QFormLayout;
    auto* range = new QHBoxLayout;
    range->addWidget(edFrom);
    range->addWidget(new QLabel(QStringLiteral("to")));
    range->addWidget(edTo);
    filters->addRow(QStringLiteral("From"), range);
    auto* doors = new QHBoxLayout;
    doors->addWidget(edControllers, 1);
    doors->addWidget(cbDoors);
    filters->addRow(QStringLiteral("Doors"), doors);
    auto* who = new QHBoxLayout;
    who->addWidget(edCard);
    who->addWidget(new QLabel(QStringLiteral("Holder")));
    who->addWidget(edHolder);
    who->addWidget(new QLabel(QStringLiteral("Kind")));
    who->addWidget(cbKind);
    filters->addRow(QStringLiteral("Card"), who);
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(edText);
    textRow->addWidget(btSearch);
    textRow->addWidget(btCancel);
    filters->addRow(QStringLiteral("Text"), textRow);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblCount, 1);
    bottom->addWidget(pbSearch);
    bottom->addWidget(btExport);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    chHistory = Named(new THistoryChart, "chHistory");
    tbViews = Named(new QTabWidget, "tbViews");
    tbViews->addTab(sgEvents, QStringLiteral("&Events"));
    tbViews->addTab(chHistory, QStringLiteral("C&hart"));
    layout->addWidget(tbViews, 1);
    layout->addWidget(lblSkipped);
    layout->addLayout(bottom);

    connect(btSearch, &QPushButton::clicked, this,
            [this] { Guarded([this] { btSearchClick(); }); });
    connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
    connect(btExport, &QPushButton::clicked, this,
            [this] { Guarded([this] { btExportClick(); }); });
    connect(cbDoors, &QComboBox::activated, this, [this](int index) {
        if (index <= 0)
            return;
        const QString door = cbDoors->itemData(index).toString();
        const QString now = edControllers->text().trimmed();
        edControllers->setText(now.isEmpty() ? door : now + QStringLiteral(", ") + door);
        cbDoors->setCurrentIndex(0);
    });
    connect(tbViews, &QTabWidget::currentChanged, this, [this] { drawChart(); });
    for (QLineEdit* edit : {edFrom, edTo, edControllers, edCard, edHolder, edText})
        connect(edit, &QLineEdit::returnPressed, btSearch, &QPushButton::click);

    connect(m_search, &THistorySource::found, this,
            [this](const std::shared_ptr<std::vector<HistoryRow>>& rows) { take(*rows); });
    connect(m_search, &THistorySource::progress, this, [this](int done, int total) {
        pbSearch->setRange(0, total);
        pbSearch->setValue(done);
    });
    connect(m_search, &THistorySource::notice, this, [this](const QString& text) {
        lblSkipped->setText(lblSkipped->text().isEmpty() ? text : lblSkipped->text() + '\n' + text);
        lblSkipped->show();
    });
    connect(m_search, &THistorySource::failed, this,
            [](const QString& text) { ShowErrorBox(text); });
    for (auto done : {&THistorySource::followingStarted, &THistorySource::ended})
        connect(m_search, done, this, [this] {
            keepOrder();
            showCount();
            drawChart();
        });

    // It opens on today's events, following them.
    edFrom->setText(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    btSearchClick();
}

TfrmHistory::~TfrmHistory() = default;

bool TfrmHistory::searching() const {
    return m_search->searching();
}

bool TfrmHistory::following() const {
    return m_search->following();
}

std::optional<HistoryQuery> TfrmHistory::queryFromFields() {
    const ParsedHistoryQuery parsed = ParseHistoryQuery(
        {edFrom->text(),
         edTo->text(),
         {controllersText()},
         edCard->text(),
         edHolder->text(),
         cbKind->currentIndex() > 0 ? cbKind->currentData().toString() : QString(),
         edText->text()});
    if (parsed.error) {
        static const char* const kNames[] = {"From", "To", "Doors", "Card", "Kind"};
        ShowErrorBox(parsed.error->Text(
            QString::fromLatin1(kNames[static_cast<int>(parsed.error->filter)])));
        return std::nullopt;
    }
    return parsed.query;
}

void TfrmHistory::takeDoors() {
    std::map<std::uint16_t, QString> names;
    const QSignalBlocker filling(cbDoors);
    cbDoors->clear();
    cbDoors->addItem(QStringLiteral("Add a door..."));
    for (const auto& [serial, name] : m_search->Doors()) {
        names[serial] = name;
        const QString serialText = SerialText(serial);
        cbDoors->addItem(name.isEmpty() ? serialText : serialText + QLatin1Char(' ') + name,
                         name.isEmpty() ? serialText : name);
    }
    sgEventsRows->setNames(std::move(names));
}

QString TfrmHistory::controllersText() const {
    // A door named as its record names it stands for its serial; anything else is read as
    // serials.
    QStringList parts = edControllers->text().split(QLatin1Char(','));
    for (QString& part : parts) {
        const QString wanted = part.trimmed();
        for (const auto& [serial, name] : sgEventsRows->names())
            if (!wanted.isEmpty() && name.compare(wanted, Qt::CaseInsensitive) == 0)
                part = SerialText(serial);
    }
    return parts.join(QLatin1Char(','));
}

void TfrmHistory::drawChart() {
    // Counted only when in view: a followed line would count a million rows again.
    if (tbViews->currentWidget() != chHistory || searching())
        return;
    chHistory->setCounts(CountHistory(sgEventsRows->rows()), sgEventsRows->names());
}

void TfrmHistory::btSearchClick() {
    takeDoors();
    const auto q = queryFromFields();
    if (!q)
        return;
    m_search->Stop();
    sgEventsRows->clear();
    lblSkipped->clear();
    lblSkipped->hide();
    pbSearch->setRange(0, 0);
    m_search->Start(*q);
    showCount();
}

void TfrmHistory::btCancelClick() {
    m_search->Stop();
    showCount();
}

void TfrmHistory::take(std::vector<HistoryRow>& rows) {
    // The newest rows stay in sight while the operator has not scrolled away from them.
    const QScrollBar* bar = sgEvents->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    sgEventsRows->append(rows);
    // Rows come in time order; another order is made once the range is read, then with each
    // followed line.
    if (!keepOrder() && atEnd)
        sgEvents->scrollToBottom();
    showCount();
    if (following())
        drawChart();
}

bool TfrmHistory::keepOrder() {
    const QHeaderView* header = sgEvents->horizontalHeader();
    if (header->sortIndicatorSection() == 0 && header->sortIndicatorOrder() == Qt::AscendingOrder)
        return false;
    if (!searching())
        sgEventsRows->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    return true;
}

void TfrmHistory::showCount() {
    const int n = sgEventsRows->rowCount();
    QString text = n == 1 ? QStringLiteral("1 event") : QStringLiteral("%1 events").arg(n);
    if (searching())
        text = QStringLiteral("Searching... ") + text;
    else if (following())
        text += QStringLiteral(", following the logs");
    lblCount->setText(text);
    pbSearch->setVisible(searching());
    btCancel->setEnabled(searching() || following());
    btExport->setEnabled(!searching() && n > 0);
}

void TfrmHistory::btExportClick() {
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QString(),
                                                      QStringLiteral("CSV files (*.csv)"));
    if (name.isEmpty())
        return;
    // Movements of every holder: closed to other users, never written through a link.
    QByteArray csv = HistoryCsvHeader();
    for (const HistoryRow& row : sgEventsRows->rows())
        csv += HistoryCsvRow(row);
    ReplaceFile(name, std::string_view(csv.constData(), static_cast<std::size_t>(csv.size())));
}
