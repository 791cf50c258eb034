#include "ui/frmHistoryU.h"

#include "data/IoError.h"
#include "events/HistoryCsv.h"
#include "events/HistoryScan.h"
#include "ui/ErrorBox.h"
#include "ui/HistoryModel.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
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
    : QWidget(parent, Qt::Window), m_workDir(std::move(workDir)) {
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("Event history"));
    resize(900, 560);

    edFrom = Edit("edFrom", "yyyy-mm-dd or yyyy-mm-ddThh:mm[:ss]");
    edTo = Edit("edTo", "yyyy-mm-dd (the whole day) or yyyy-mm-ddThh:mm[:ss]");
    edControllers = Edit("edControllers", "serials such as 00AB 1A2B; empty: all");
    edCard = Edit("edCard", "such as 0C:12345");
    edHolder = Edit("edHolder", "part of the name, any case");
    cbKind = Named(new QComboBox, "cbKind");
    cbKind->addItem(QStringLiteral("(any)"));
    for (EventKind k : kAllKinds)
        cbKind->addItem(QString::fromLatin1(KindName(k)));
    edText = Edit("edText", "part of the line, any case");
    btSearch = Named(new QPushButton(QStringLiteral("Search")), "btSearch");
    btExport = Named(new QPushButton(QStringLiteral("Export CSV")), "btExport");
    lblCount = Named(new QLabel, "lblCount");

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
    for (int column : {0, 1, 2, 3, 4})
        sgEvents->setColumnWidth(column, column == 0 ? 150 : column == 4 ? 140 : 80);

    auto* filters = new QFormLayout;
    auto* range = new QHBoxLayout;
    range->addWidget(edFrom);
    range->addWidget(new QLabel(QStringLiteral("to")));
    range->addWidget(edTo);
    filters->addRow(QStringLiteral("From"), range);
    filters->addRow(QStringLiteral("Controllers"), edControllers);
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
    filters->addRow(QStringLiteral("Text"), textRow);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblCount, 1);
    bottom->addWidget(btExport);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(sgEvents, 1);
    layout->addLayout(bottom);

    connect(btSearch, &QPushButton::clicked, this,
            [this] { Guarded([this] { btSearchClick(); }); });
    connect(btExport, &QPushButton::clicked, this,
            [this] { Guarded([this] { btExportClick(); }); });
    for (QLineEdit* edit : {edFrom, edTo, edControllers, edCard, edHolder, edText})
        connect(edit, &QLineEdit::returnPressed, btSearch, &QPushButton::click);
    m_step.setInterval(0);
    connect(&m_step, &QTimer::timeout, this, [this] { Guarded([this] { searchStep(); }); });
    showCount();
}

TfrmHistory::~TfrmHistory() = default;

std::optional<HistoryQuery> TfrmHistory::queryFromFields() {
    auto refuse = [](const char* field, const QString& text, const char* want) {
        ShowErrorBox(
            QStringLiteral("%1: '%2' %3").arg(QLatin1String(field), text, QLatin1String(want)));
        return std::nullopt;
    };
    HistoryQuery q;
    const char* whenForm = "is not yyyy-mm-dd or yyyy-mm-ddThh:mm[:ss]";
    if (!edFrom->text().trimmed().isEmpty()) {
        const auto when = WhenFromText(edFrom->text(), false);
        if (!when)
            return refuse("From", edFrom->text(), whenForm);
        q.from = *when;
    }
    if (!edTo->text().trimmed().isEmpty()) {
        const auto when = WhenFromText(edTo->text(), true);
        if (!when)
            return refuse("To", edTo->text(), whenForm);
        q.to = *when;
    }
    const QStringList serials = edControllers->text().split(
        QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
    for (const QString& text : serials) {
        const auto serial = SerialFromText(text);
        if (!serial)
            return refuse("Controllers", text, "is not 1 to 4 hexadecimal digits");
        q.controllers.push_back(*serial);
    }
    if (!edCard->text().trimmed().isEmpty()) {
        const auto card = CardTextFromText(edCard->text());
        if (!card)
            return refuse("Card", edCard->text(), "is not a card text such as 0C:12345");
        q.card = *card;
    }
    if (cbKind->currentIndex() > 0)
        q.kind = kAllKinds[cbKind->currentIndex() - 1];
    q.holder = edHolder->text().trimmed();
    q.text = edText->text();
    return q;
}

void TfrmHistory::btSearchClick() {
    const auto q = queryFromFields();
    if (!q)
        return;
    m_step.stop();
    m_scan.reset();
    sgEventsRows->clear();
    m_scan = std::make_unique<THistoryScan>(m_workDir, *q);
    showCount();
    m_step.start();
}

void TfrmHistory::searchStep() {
    std::vector<HistoryRow> rows;
    bool more = false;
    try {
        more = m_scan->NextDay(rows);
    } catch (...) {
        m_step.stop();
        m_scan.reset();
        showCount();
        throw;
    }
    sgEventsRows->append(rows);
    if (!more) {
        m_step.stop();
        m_scan.reset();
        const QHeaderView* header = sgEvents->horizontalHeader();
        if (header->sortIndicatorSection() != 0 ||
            header->sortIndicatorOrder() != Qt::AscendingOrder)
            sgEventsRows->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    }
    showCount();
}

void TfrmHistory::showCount() {
    const int n = sgEventsRows->rowCount();
    QString text = n == 1 ? QStringLiteral("1 event") : QStringLiteral("%1 events").arg(n);
    if (m_scan)
        text = QStringLiteral("Searching... ") + text;
    lblCount->setText(text);
    btExport->setEnabled(!m_scan && n > 0);
}

void TfrmHistory::btExportClick() {
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QString(),
                                                      QStringLiteral("CSV files (*.csv)"));
    if (name.isEmpty())
        return;
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        throw IoError(name, file.errorString());
    file.write(HistoryCsvHeader());
    for (const HistoryRow& row : sgEventsRows->rows())
        file.write(HistoryCsvRow(row));
    if (!file.commit())
        throw IoError(name, file.errorString());
}
