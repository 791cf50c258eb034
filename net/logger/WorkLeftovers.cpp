/*
 * Clears the temporaries that interrupted saves left in Systems and in the log folders under Logs,
 * then words the outcome for a person to read. Both sweeps add to one TLeftovers, which
 * LeftoversMessages turns into a line for the removals and one for each failure. The removal must
 * run before this run saves anything, or a temporary could belong to a save still under way.
 */
#include "net/logger/WorkLeftovers.h"

#include "data/SystemFile.h"
#include "data/WorkFiles.h"
#include "events/LogFile.h"
#include "net/logger/OutboxCursor.h"

#include <QDir>
#include <QFileInfo>

#include <cstdint>
#include <optional>

namespace {

constexpr qsizetype kNamesShown = 8;

// A serial as the files name it: four upper-case hexadecimal digits.
std::optional<std::uint16_t> SerialOf(QStringView text) {
    bool ok = false;
    const uint serial = text.toUInt(&ok, 16);
    // Writing the number back rejects other spellings that toUInt takes: "0x1F" parses as 31, but
    // its serial text is "001F". The length test comes first, so the cast cannot cut off digits.
    if (!ok || text.size() != 4 || SerialText(static_cast<std::uint16_t>(serial)) != text)
        return std::nullopt;
    return static_cast<std::uint16_t>(serial);
}

QString FileNameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

TLeftovers RemoveWorkLeftovers(const QString& workDir) {
    TLeftovers found;
    RemoveSaveLeftovers(
        WorkFileName(workDir, QStringLiteral("Systems")),
        [&workDir](QStringView name) {
            // The site link's list of what it retained on the broker.
            if (name == QLatin1String("published.txt"))
                return true;
            // QStringView::first must not be asked for more than the view holds. A name under four
            // characters then fails SerialOf, which keeps sliced(4) below within bounds.
            const auto serial = SerialOf(name.first(std::min<qsizetype>(4, name.size())));
            if (!serial)
                return false;
            // The system file, and the journal of kept edits beside it.
            const QString rec = FileNameOf(SystemFileName(workDir, *serial));
            const QStringView kept = name.sliced(4);
            return name == rec || kept == QLatin1String(".edits") || kept == QLatin1String(".held");
        },
        found);
    const QDir logs(WorkFileName(workDir, QStringLiteral("Logs")));
    // Linked folders are passed over, so the sweep stays within Logs itself.
    for (const QString& entry :
         logs.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        const auto serial = SerialOf(entry);
        if (!serial)
            continue;
        const QString cursor = FileNameOf(OutboxCursorFileName(workDir, *serial));
        RemoveSaveLeftovers(
            LogFolderName(workDir, *serial), [&cursor](QStringView name) { return name == cursor; },
            found);
    }
    return found;
}

QStringList LeftoversMessages(const QString& workDir, const TLeftovers& found) {
    const QDir dir(workDir.isEmpty() ? QStringLiteral(".") : workDir);
    const auto shown = [&dir](const QString& name) {
        return QDir::toNativeSeparators(dir.relativeFilePath(QDir::fromNativeSeparators(name)));
    };
    QStringList messages;
    if (!found.Removed.isEmpty()) {
        QStringList names;
        // With 10 removed, eight names and "..." are listed, while the count still says 10.
        for (qsizetype i = 0; i < found.Removed.size() && i < kNamesShown; ++i)
            names << shown(found.Removed[i]);
        if (found.Removed.size() > kNamesShown)
            names << QStringLiteral("...");
        messages << QStringLiteral("Removed %1 temporary file(s) of saves cut short: %2")
                        .arg(found.Removed.size())
                        .arg(names.join(QStringLiteral(", ")));
    }
    // The two-argument arg fills both places at once, so a "%2" within a file name stays as it is.
    for (const TLeftovers::Failure& f : found.Failures)
        messages << QStringLiteral("Cannot remove the temporary files of saves cut short: %1: %2")
                        .arg(shown(f.File), f.Cause);
    return messages;
}
