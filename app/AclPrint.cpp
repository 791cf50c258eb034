/*
 * Holds what the folder path and the logger path of "acl" share: printing doors, judging them, and
 * moving a card list between CSV and TSiteCardList. Results go to stdout through Print and
 * messages to stderr through PrintError. AllPlaced and AnyChange sum up the doors for the callers'
 * exit codes.
 */
#include "app/AclPrint.h"

#include "engine/SiteCardsDesk.h"

#include "app/PrintLine.h"
#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/ReadSmallFile.h"
#include "data/ReplaceFile.h"
#include "data/WorkFiles.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace {

// 32 doors of 512 cards are about 1 MB.
constexpr qint64 kMaxListBytes = 16 << 20;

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
    for (const QString& line : CompareLines(d, list))
        Print(line);
}

// Builds one line from up to three parts, then adds the unsent lines. A card found at 3 and 7
// reads "removed from position 3, 7", followed by the counts of unread and unsent positions where
// there are such.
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
    for (const QString& unsent : UnsentLines(d))
        Print(unsent);
}

// Unread positions count only for a door the list has a column for; a card without room counts for
// every door. No doors gives true.
bool AllPlaced(const std::vector<TDoorCompare>& doors) {
    for (const TDoorCompare& d : doors)
        if (!d.NoRoom.empty() || (d.InList && d.Unread != 0))
            return false;
    return true;
}

bool AnyChange(const std::vector<TDoorCompare>& doors) {
    return std::any_of(doors.begin(), doors.end(),
                       [](const TDoorCompare& d) { return d.Changes(); });
}

std::optional<TSiteCardList> ReadList(const QString& fileName) {
    const QByteArray bytes = ReadSmallFile(fileName, kMaxListBytes, Links::Follow);
    TSiteCsv csv = ParseSiteCardsCsv(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    for (const TSiteCsvError& e : csv.Errors)
        PrintError(fileName + QStringLiteral(": ") + FromAnsi(e.Text()));
    // One error rejects the whole file, after all of them are printed, so no caller works on part
    // of a list.
    if (!csv.Errors.empty())
        return std::nullopt;
    return std::move(csv.List);
}

void WriteList(const TSiteCardList& list, const QString& fileName) {
    const std::string csv = SiteCardsToCsv(list);
    if (fileName == QLatin1String("-")) {
        WriteBytes(stdout, csv);
    } else {
        ReplaceFile(fileName, csv);
    }
}
