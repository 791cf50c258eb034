/*
 * Turns the cursor map into text and back, and keeps the text in the controller's log folder.
 * Reading is all or nothing: one bad line raises IoError and no part of the cursor is returned,
 * while a missing file gives nothing, so the caller can tell the two apart.
 */
#include "net/logger/OutboxCursor.h"

#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/ReplaceFile.h"
#include "events/LogFile.h"

#include <QDate>
#include <QFileInfo>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace {

// Room for years of watched days.
constexpr qint64 kMaxCursorBytes = 64 << 10;

// 20240229 splits into 2024, 2 and 29 and passes; 20230229 fails, as QDate knows the leap years.
bool IsDate(int yyyymmdd) {
    return QDate(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100).isValid();
}

// The number that is the whole of `text`, or nothing.
template <class Int> std::optional<Int> WholeNumber(std::string_view text) {
    Int value{};
    // from_chars takes a minus for a signed type, so signs are turned away first and no offset is
    // negative.
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large sets the error; trailing text as in "12x" stops the parse early and
    // leaves end short of the text.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The cause, or empty when the line is a day of the cursor after `last`.
QString ParseLine(std::string_view line, int last, OutboxCursor& cursor) {
    const std::size_t space = line.find(' ');
    // The shortest line is "20240131 0": eight digits, the space at index 8 and one digit, ten
    // characters in all.
    if (space != 8 || line.size() < 10)
        return QStringLiteral("not \"yyyymmdd offset\"");
    const auto date = WholeNumber<int>(line.substr(0, 8));
    const auto offset = WholeNumber<std::int64_t>(line.substr(9));
    if (!date || !IsDate(*date))
        return QStringLiteral("no date");
    if (!offset)
        return QStringLiteral("no offset");
    // A repeated date is refused as well, so the emplace below always inserts.
    if (*date <= last)
        return QStringLiteral("dates out of order");
    cursor.emplace(*date, *offset);
    return {};
}

} // namespace

QString OutboxCursorFileName(const QString& workDir, std::uint16_t serial) {
    return LogFolderName(workDir, serial) + QStringLiteral("/mqtt.cursor");
}

std::string OutboxCursorText(const OutboxCursor& cursor) {
    std::string text;
    // The map runs in ascending dates, the order ParseLine insists on.
    for (const auto& [date, offset] : cursor)
        text += std::to_string(date) + ' ' + std::to_string(offset) + '\n';
    return text;
}

std::optional<OutboxCursor> ReadOutboxCursor(const QString& fileName) {
    if (disk::StatusOf(FilePath(fileName)).kind == disk::Kind::Missing)
        return std::nullopt;
    const QByteArray bytes = ReadSmallFile(fileName, kMaxCursorBytes, Links::Refuse);
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    OutboxCursor cursor;
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        const std::size_t end = text.find('\n', at);
        // A last line without its end may have been cut: "20240131 1234" broken off as "20240131
        // 12" would otherwise pass as offset 12.
        if (end == std::string_view::npos)
            throw IoError(fileName,
                          QStringLiteral("Not a cursor: line %1 has no line end").arg(number));
        // The day before comes from the map itself; the first line is compared with 0, which every
        // valid date exceeds.
        const QString cause = ParseLine(text.substr(at, end - at),
                                        cursor.empty() ? 0 : cursor.rbegin()->first, cursor);
        if (!cause.isEmpty())
            throw IoError(fileName,
                          QStringLiteral("Not a cursor: line %1: %2").arg(number).arg(cause));
        at = end + 1;
    }
    if (cursor.empty())
        throw IoError(fileName, QStringLiteral("Not a cursor: empty"));
    return cursor;
}

void WriteOutboxCursor(const QString& fileName, const OutboxCursor& cursor) {
    // The check for linked folders comes first, or the next step could make folders beneath one.
    // The cursor needs at least one day, since an empty one gives an empty file, which
    // ReadOutboxCursor refuses.
    RefuseLinkedLogFolders(fileName);
    MakeOwnFolders(QFileInfo(fileName).path());
    ReplaceFile(fileName, OutboxCursorText(cursor));
}
