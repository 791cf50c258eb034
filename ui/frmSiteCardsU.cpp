#include "ui/frmSiteCardsU.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/WorkFiles.h"
#include "ui/ErrorBox.h"
#include "ui/SiteCardsSource.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

enum Column { kCard, kName, kUdf1, kUdf2, kUdf3, kFirstDoor };
constexpr int kCardRole = Qt::UserRole; // the card a loaded row holds; none for a new row
constexpr std::size_t kTextCapacity = 30;

QPushButton* Button(const char* name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

QString CardText(std::uint32_t card) {
    return QString::fromStdString(CardToText(card));
}

} // namespace

TfrmSiteCards::TfrmSiteCards(ISiteCards& cards, QWidget* parent) : QDialog(parent), m_cards(cards) {
    setObjectName(QStringLiteral("frmSiteCards"));
    setWindowTitle(QStringLiteral("Site cards"));
    resize(760, 520);

    edSearch = new QLineEdit(this);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    edSearch->setPlaceholderText(QStringLiteral("Search card, name or text"));
    edSearch->setClearButtonEnabled(true);

    sgCards = new QTableWidget(this);
    sgCards->setObjectName(QStringLiteral("sgCards"));
    sgCards->setSelectionBehavior(QAbstractItemView::SelectItems);
    sgCards->setSelectionMode(QAbstractItemView::SingleSelection);
    sgCards->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    sgCards->verticalHeader()->hide();
    sgCards->verticalHeader()->setDefaultSectionSize(20);
    sgCards->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    btAdd = Button("btAdd", QStringLiteral("&Add person"), this);
    btRevoke = Button("btRevoke", QStringLiteral("&Revoke everywhere"), this);
    btOK = Button("btOK", QStringLiteral("OK"), this);
    btClose = Button("btClose", QStringLiteral("Close"), this);

    memOutcome = new QPlainTextEdit(this);
    memOutcome->setObjectName(QStringLiteral("memOutcome"));
    memOutcome->setReadOnly(true);
    memOutcome->setMaximumHeight(110);
    lblState = new QLabel(this);
    lblState->setObjectName(QStringLiteral("lblState"));
    lblProgress = new QLabel(this);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblProgress->hide();
    m_progressTmr.setInterval(1000);
    connect(&m_progressTmr, &QTimer::timeout, this, &TfrmSiteCards::showProgress);
    m_since.start();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btAdd);
    buttons->addWidget(btRevoke);
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btClose);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Search:"), this));
    top->addWidget(edSearch);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(sgCards);
    layout->addLayout(buttons);
    layout->addWidget(memOutcome);
    layout->addWidget(lblProgress);
    layout->addWidget(lblState);

    // Scrolled towards the doors, a row keeps its card and holder in view in its header.
    connect(sgCards->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { sgCards->verticalHeader()->setVisible(value > 0); });
    connect(sgCards, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        m_edited = true;
        if (item->column() <= kName)
            nameRow(item->row());
    });
    connect(edSearch, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { edSearchChange(); }); });
    connectButton(btAdd, &TfrmSiteCards::btAddClick);
    connectButton(btRevoke, &TfrmSiteCards::btRevokeClick);
    connectButton(btOK, &TfrmSiteCards::btOKClick);
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
    // Queued: the answers may come from inside the broker client's read, where the compare's
    // modal box must not open its own loop.
    connect(&m_cards, &ISiteCards::loaded, this, &TfrmSiteCards::loaded, Qt::QueuedConnection);
    connect(&m_cards, &ISiteCards::answered, this, &TfrmSiteCards::answered, Qt::QueuedConnection);
    connect(
        &m_cards, &ISiteCards::failed, this,
        [this](const QString& reason) {
            m_asked = Asked::Nothing;
            lblState->setText(reason);
            ShowErrorBox(reason);
        },
        Qt::QueuedConnection);
}

void TfrmSiteCards::connectButton(QPushButton* button, void (TfrmSiteCards::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
}

void TfrmSiteCards::ShowWindow() {
    memOutcome->clear();
    lblState->setText(QStringLiteral("Loading..."));
    show();
    raise();
    activateWindow();
    m_cards.Load();
}

void TfrmSiteCards::loaded(const TSiteCardList& list, const std::vector<int>& unread) {
    const QSignalBlocker filling(sgCards);
    m_loaded = list;
    m_edited = false;
    m_doors = list.Doors;
    QStringList heads{QStringLiteral("Card"), QStringLiteral("Name"), QStringLiteral("UDF1"),
                      QStringLiteral("UDF2"), QStringLiteral("UDF3")};
    for (const TSiteDoor& d : m_doors)
        heads << SerialText(d.Serial) + QLatin1Char('\n') + FromAnsi(d.Name);
    sgCards->clear();
    sgCards->setRowCount(0);
    sgCards->setColumnCount(static_cast<int>(heads.size()));
    sgCards->setHorizontalHeaderLabels(heads);
    for (const TSiteCard& c : list.Cards)
        addRow(c, false);
    sgCards->resizeColumnsToContents();
    // Room for a whole name and its texts (30 characters each, mostly short).
    sgCards->setColumnWidth(kCard, std::max(sgCards->columnWidth(kCard), 80));
    sgCards->setColumnWidth(kName, std::max(sgCards->columnWidth(kName), 180));
    for (const int t : {kUdf1, kUdf2, kUdf3})
        sgCards->setColumnWidth(t, std::max(sgCards->columnWidth(t), 90));
    for (std::size_t d = 0; d < m_doors.size() && d < unread.size(); ++d)
        if (unread[d] != 0)
            memOutcome->appendPlainText(QStringLiteral("%1: %2 positions not read yet are left out")
                                            .arg(SerialText(m_doors[d].Serial))
                                            .arg(unread[d]));
    showCount();
    edSearchChange();
}

void TfrmSiteCards::showCount() {
    lblState->setText(
        QStringLiteral("%1 cards, %2 doors").arg(sgCards->rowCount()).arg(m_doors.size()));
}

void TfrmSiteCards::nameRow(int row) {
    const QTableWidgetItem* card = sgCards->item(row, kCard);
    const QTableWidgetItem* name = sgCards->item(row, kName);
    const QString text = (card != nullptr ? card->text() : QString()) + QStringLiteral("  ") +
                         (name != nullptr ? name->text() : QString());
    if (QTableWidgetItem* head = sgCards->verticalHeaderItem(row))
        head->setText(text);
    else
        sgCards->setVerticalHeaderItem(row, new QTableWidgetItem(text));
}

void TfrmSiteCards::addRow(const TSiteCard& card, bool isNew) {
    const int row = sgCards->rowCount();
    sgCards->insertRow(row);
    auto* cardItem = new QTableWidgetItem(isNew ? QString() : CardText(card.Card));
    if (!isNew) {
        // A card is its identity on every door: a lost one is revoked and a new one added.
        cardItem->setFlags(cardItem->flags() & ~Qt::ItemIsEditable);
        cardItem->setData(kCardRole, static_cast<qulonglong>(card.Card));
    }
    sgCards->setItem(row, kCard, cardItem);
    const std::string* texts[] = {&card.Name, &card.Udf1, &card.Udf2, &card.Udf3};
    for (int t = 0; t < 4; ++t)
        sgCards->setItem(row, kName + t, new QTableWidgetItem(FromAnsi(*texts[t])));
    for (std::size_t d = 0; d < m_doors.size(); ++d) {
        auto* door = new QTableWidgetItem;
        door->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        door->setCheckState(d < card.Doors.size() && card.Doors[d] ? Qt::Checked : Qt::Unchecked);
        sgCards->setItem(row, kFirstDoor + static_cast<int>(d), door);
    }
    nameRow(row);
}

void TfrmSiteCards::edSearchChange() {
    const QString wanted = edSearch->text().trimmed();
    for (int row = 0; row < sgCards->rowCount(); ++row) {
        bool match = wanted.isEmpty();
        for (int col = kCard; !match && col < kFirstDoor; ++col)
            match = sgCards->item(row, col)->text().contains(wanted, Qt::CaseInsensitive);
        sgCards->setRowHidden(row, !match);
    }
}

void TfrmSiteCards::btAddClick() {
    edSearch->clear();
    TSiteCard none;
    {
        const QSignalBlocker adding(sgCards);
        addRow(none, true);
    }
    m_edited = true;
    showCount();
    const int row = sgCards->rowCount() - 1;
    sgCards->setCurrentCell(row, kCard);
    sgCards->scrollToItem(sgCards->item(row, kCard));
    sgCards->setFocus();
    sgCards->editItem(sgCards->item(row, kCard));
}

TSiteCardList TfrmSiteCards::GridList() const {
    TSiteCardList list;
    list.Doors = m_doors;
    for (int row = 0; row < sgCards->rowCount(); ++row) {
        const QTableWidgetItem* cardItem = sgCards->item(row, kCard);
        const QString where = QStringLiteral("Row %1: ").arg(row + 1);
        TSiteCard c;
        if (cardItem->data(kCardRole).isValid()) {
            c.Card = static_cast<std::uint32_t>(cardItem->data(kCardRole).toULongLong());
        } else {
            const QString text = cardItem->text().trimmed();
            const auto card = CardFromField(ToAnsi(text));
            if (!card)
                throw ConvertError(
                    (where + QStringLiteral("'%1' is not a card (FF:NNNNN)").arg(text))
                        .toStdString());
            if (*card == 0)
                continue; // a person added without a card is not in the list
            c.Card = *card;
        }
        std::string* texts[] = {&c.Name, &c.Udf1, &c.Udf2, &c.Udf3};
        for (int t = 0; t < 4; ++t) {
            const QString text = sgCards->item(row, kName + t)->text();
            if (text.contains(QLatin1Char(';')) ||
                text.size() > static_cast<qsizetype>(kTextCapacity))
                throw ConvertError((where + QStringLiteral("'%1' is longer than %2 characters or "
                                                           "holds a ';'")
                                                .arg(text)
                                                .arg(kTextCapacity))
                                       .toStdString());
            *texts[t] = ToAnsi(text);
        }
        for (std::size_t d = 0; d < m_doors.size(); ++d)
            c.Doors.push_back(sgCards->item(row, kFirstDoor + static_cast<int>(d))->checkState() ==
                              Qt::Checked);
        for (const TSiteCard& other : list.Cards)
            if (CardKey(other.Card) == CardKey(c.Card))
                throw ConvertError(
                    (where + QStringLiteral("card %1 is in the list twice").arg(CardText(c.Card)))
                        .toStdString());
        list.Cards.push_back(std::move(c));
    }
    return list;
}

void TfrmSiteCards::btOKClick() {
    m_wanted = GridList();
    m_asked = Asked::Compare;
    lblState->setText(QStringLiteral("Comparing..."));
    m_cards.Compare(m_wanted);
}

void TfrmSiteCards::btRevokeClick() {
    const int row = sgCards->currentRow();
    if (row < 0 || sgCards->isRowHidden(row))
        throw std::runtime_error("Select the card to revoke");
    const QVariant held = sgCards->item(row, kCard)->data(kCardRole);
    if (!held.isValid()) {
        // Not on any door yet: it only leaves the grid.
        sgCards->removeRow(row);
        showCount();
        return;
    }
    const auto card = static_cast<std::uint32_t>(held.toULongLong());
    const QString who = sgCards->item(row, kName)->text();
    if (QMessageBox::question(this, QStringLiteral("Revoke everywhere"),
                              QStringLiteral("Remove card %1%2 from every door?")
                                  .arg(CardText(card), who.isEmpty()
                                                           ? QString()
                                                           : QStringLiteral(" (%1)").arg(who))) !=
        QMessageBox::Yes)
        return;
    m_asked = Asked::Revoke;
    lblState->setText(QStringLiteral("Revoking..."));
    m_cards.Revoke(card);
}

bool TfrmSiteCards::agree(const TAclAnswer& answer) {
    // The holders of the list compared, and of the cards it no longer has.
    TSiteCardList named = m_wanted;
    for (const TSiteCard& c : m_loaded.Cards)
        if (std::none_of(named.Cards.begin(), named.Cards.end(),
                         [&c](const TSiteCard& w) { return CardKey(w.Card) == CardKey(c.Card); }))
            named.Cards.push_back(c);
    // Only the doors that change, or that are left as they are for a reason.
    QStringList lines;
    int unchanged = 0;
    for (const TAclDoorAnswer& d : answer.Doors) {
        const TDoorCompare& c = d.Compare;
        if (!c.Changes() && c.NoRoom.empty() && c.InList && c.Unread == 0) {
            ++unchanged;
            continue;
        }
        lines << CompareLines(c, named);
    }
    const bool changes = std::any_of(answer.Doors.begin(), answer.Doors.end(),
                                     [](const auto& d) { return d.Compare.Changes(); });
    if (unchanged > 0)
        lines << QStringLiteral("%1 other door(s) unchanged").arg(unchanged);
    if (!changes) {
        ShowInfoBox(QStringLiteral("Nothing to change.\n\n") + lines.join(QLatin1Char('\n')));
        return false;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Apply the site cards"),
                    QStringLiteral("Apply these changes?"), QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setObjectName(QStringLiteral("CompareBox"));
    // Room for a line as the compare prints it; a long compare is cut, and whole in Details.
    box.setStyleSheet(QStringLiteral("QLabel { min-width: 560px; }"));
    constexpr qsizetype kShownLines = 30;
    if (lines.size() > kShownLines) {
        box.setDetailedText(lines.join(QLatin1Char('\n')));
        const qsizetype more = lines.size() - kShownLines;
        lines = lines.mid(0, kShownLines);
        lines << QStringLiteral("... %1 more line(s) under Show Details").arg(more);
    }
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    return box.exec() == QMessageBox::Yes;
}

void TfrmSiteCards::reject() {
    if (m_edited && QMessageBox::question(this, QStringLiteral("Site cards"),
                                          QStringLiteral("Close without applying the changes "
                                                         "made in the list?")) != QMessageBox::Yes)
        return;
    m_edited = false;
    QDialog::reject();
}

void TfrmSiteCards::answered(const TAclAnswer& a) {
    if (m_asked == Asked::Compare && a.State == QLatin1String("compared")) {
        m_asked = Asked::Nothing;
        lblState->clear();
        if (!agree(a))
            return;
        m_asked = Asked::Apply;
        lblState->setText(QStringLiteral("Applying..."));
        m_cards.Apply(m_wanted);
        return;
    }
    // The first answer of an apply or a revoke names every door with its compare; the later
    // ones a door at a time, by serial.
    const bool first = m_asked == Asked::Apply || m_asked == Asked::Revoke;
    if (first)
        m_short.clear();
    for (const TAclDoorAnswer& d : a.Doors) {
        TDoorCompare named = d.Compare;
        for (const TSiteDoor& known : m_doors)
            if (known.Serial == named.Serial && named.Name.empty())
                named.Name = known.Name;
        const QString door = DoorText(named);
        if (first)
            noteShort(door, d.Compare, m_asked == Asked::Revoke);
        if (d.State == QLatin1String("refused") || d.State == QLatin1String("failed"))
            m_short << door + QStringLiteral(" (") + d.State + QLatin1Char(')');
        if (d.State == QLatin1String("unchanged"))
            continue;
        memOutcome->appendPlainText(
            door + QStringLiteral(": ") + d.State +
            (d.Reason.isEmpty() ? QString() : QStringLiteral(": ") + d.Reason));
    }
    if (first && a.Pending != 0) {
        // The doors with a share to send: how far each has come, looked at every second.
        std::vector<std::uint16_t> serials;
        m_doorTexts.clear();
        for (const TAclDoorAnswer& d : a.Doors)
            if (AwaitsTaken(d.State)) {
                serials.push_back(d.Compare.Serial);
                TDoorCompare named = d.Compare;
                for (const TSiteDoor& known : m_doors)
                    if (known.Serial == named.Serial && named.Name.empty())
                        named.Name = known.Name;
                m_doorTexts[named.Serial] = DoorText(named);
            }
        m_progress.Start(m_cards.WritesLeft(serials), m_since.elapsed());
        m_progressTmr.start();
    }
    if (a.Pending != 0) {
        lblState->setText(QStringLiteral("%1 door(s) still to take their share").arg(a.Pending));
        showProgress();
    } else {
        m_progressTmr.stop();
        lblProgress->hide();
        lblState->setText(m_short.isEmpty()
                              ? QStringLiteral("Done")
                              : QStringLiteral("Not done: ") + m_short.join(QStringLiteral(", ")));
    }
    if (first) {
        m_asked = Asked::Nothing;
        m_cards.Load(); // the grid as the records now hold it
    }
}

void TfrmSiteCards::showProgress() {
    std::vector<std::uint16_t> serials;
    for (const TApplyProgress::Door& d : m_progress.Doors())
        serials.push_back(d.serial);
    if (serials.empty())
        return;
    m_progress.Update(m_cards.WritesLeft(serials), m_since.elapsed());
    const auto left = [](std::optional<qint64> ms) {
        return ms ? QStringLiteral("about %1 left").arg(DurationText(*ms))
                  : QStringLiteral("time left not known yet");
    };
    QStringList lines;
    for (const TApplyProgress::Door& d : m_progress.Doors())
        lines << QStringLiteral("%1: %2 of %3 writes sent, %4")
                     .arg(m_doorTexts[d.serial])
                     .arg(d.total - d.left)
                     .arg(d.total)
                     .arg(d.left == 0 ? QStringLiteral("waiting for its answer") : left(d.msLeft));
    lines << QStringLiteral("In all: %1 of %2 writes sent, %3")
                 .arg(m_progress.Total() - m_progress.Left())
                 .arg(m_progress.Total())
                 .arg(left(m_progress.MsLeft()));
    lblProgress->setText(lines.join(QLatin1Char('\n')));
    lblProgress->show();
}

void TfrmSiteCards::noteShort(const QString& door, const TDoorCompare& d, bool revoke) {
    // As the command line, which exits with 1 for these.
    if (d.Unread != 0 && (revoke || d.InList)) {
        memOutcome->appendPlainText(
            revoke ? QStringLiteral("%1: %2 positions not read yet, where the card may still be")
                         .arg(door)
                         .arg(d.Unread)
                   : QStringLiteral("%1: %2 positions not read yet, left as it is")
                         .arg(door)
                         .arg(d.Unread));
        m_short << door + QStringLiteral(" (not read yet)");
    } else if (!d.NoRoom.empty()) {
        m_short << door + QStringLiteral(" (no free position for %1)").arg(d.NoRoom.size());
    }
}
