#include "app/AclPrint.h"

#include "engine/SiteCardsDesk.h"

#include "app/PrintLine.h"
#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/ReadSmallFile.h"
#include "data/ReplaceFile.h"
#include "data/WorkFiles.h"

#include <QStringList>

#include <cstdio>

namespace {

// 32 doors of 512 cards are about 1 MB.
constexpr qint64 kMaxListBytes = 16 << 20;

QString CardText(std::uint32_t card) {
    return QString::fromStdString(CardToText(card));
}

QString HolderOf(const TSiteCardList& list, std::uint32_t card) {
    for (const TSiteCard& c : list.Cards)
        if (CardKey(c.Card) == CardKey(card))
            return c.Name.empty() ? QString() : QStringLiteral(": ") + FromAnsi(c.Name);
    return {};
}

} // namespace

void Print(const QString& text) {
    PrintLine(stdout, text);
}
void PrintError(const QString& text) {
    PrintLine(stderr, QStringLiteral("tarvik acl: ") + text);
}

QString DoorName(const TDoorCompare& d) {
    return DoorText(d);
}

void PrintCompare(const TDoorCompare& d, const TSiteCardList& list) {
    Print(CompareSummary(d));
    if (!d.InList || d.Unread != 0)
        return;
    // An answer cut short gives the counts only (cards 0).
    const auto each = [&list](const std::vector<TCardAt>& cards, const QString& what, bool named) {
        for (const TCardAt& c : cards)
            if (c.Card != 0)
                Print(QStringLiteral("  %1 %2 %3 position %4%5")
                          .arg(what, CardText(c.Card),
                               named ? QStringLiteral("at") : QStringLiteral("from"))
                          .arg(c.Position)
                          .arg(named ? HolderOf(list, c.Card) : QString()));
    };
    each(d.Added, QStringLiteral("add"), true);
    each(d.Removed, QStringLiteral("remove"), false);
    each(d.Changed, QStringLiteral("change the texts of"), true);
    for (const std::uint32_t card : d.NoRoom)
        Print(QStringLiteral("  no free position for %1%2")
                  .arg(CardText(card))
                  .arg(HolderOf(list, card)));
    PrintUnsent(d);
}

void PrintUnsent(const TDoorCompare& d) {
    for (const TCardAt& c : d.Unsent)
        if (c.Position >= 0)
            Print(
                c.Card != 0
                    ? QStringLiteral("  not sent yet: %1 at position %2")
                          .arg(CardText(c.Card))
                          .arg(c.Position)
                    : QStringLiteral("  not sent yet: the removal at position %1").arg(c.Position));
}

void PrintRevoke(const TDoorCompare& d) {
    QString line = DoorName(d) + QStringLiteral(": ");
    if (d.Removed.empty()) {
        line += QStringLiteral("not held");
    } else {
        QStringList positions;
        for (const TCardAt& c : d.Removed)
            positions << QString::number(c.Position);
        line +=
            QStringLiteral("removed from position %1").arg(positions.join(QStringLiteral(", ")));
    }
    if (d.Unread != 0)
        line +=
            QStringLiteral("; %1 of its positions not read yet, where it may be too").arg(d.Unread);
    if (!d.Unsent.empty())
        line += QStringLiteral("; %1 of its positions not sent yet").arg(d.Unsent.size());
    Print(line);
    PrintUnsent(d);
}

bool AllPlaced(const std::vector<TDoorCompare>& doors) {
    for (const TDoorCompare& d : doors)
        if (!d.NoRoom.empty() || (d.InList && d.Unread != 0))
            return false;
    return true;
}

bool AnyChange(const std::vector<TDoorCompare>& doors) {
    // By what the compare names: a compare read from an answer has no edit.
    for (const TDoorCompare& d : doors)
        if (!d.Added.empty() || !d.Removed.empty() || !d.Changed.empty() || !d.Unsent.empty())
            return true;
    return false;
}

std::optional<TSiteCardList> ReadList(const QString& fileName) {
    const QByteArray bytes = ReadSmallFile(fileName, kMaxListBytes, Links::Follow);
    TSiteCsv csv = ParseSiteCardsCsv(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    for (const TSiteCsvError& e : csv.Errors)
        PrintError(fileName + QStringLiteral(": ") + FromAnsi(e.Text()));
    if (!csv.Errors.empty())
        return std::nullopt;
    return std::move(csv.List);
}

void WriteList(const TSiteCardList& list, const QString& fileName) {
    const std::string csv = SiteCardsToCsv(list);
    if (fileName == QLatin1String("-")) {
        std::fwrite(csv.data(), 1, csv.size(), stdout);
        std::fflush(stdout);
    } else {
        ReplaceFile(fileName, csv);
    }
}
