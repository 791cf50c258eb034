/*
 * Finds the temporaries of interrupted saves by the shape of their names and removes them.
 * RemoveSaveLeftovers lists the folder, lets ReplacedByTemporary cut each name down to its target
 * and asks the caller's predicate about that target. IoErrors from listing, checking or removing
 * end up in found.
 */
#include "data/SaveLeftovers.h"

#include "data/IoError.h"
#include "data/RegularFile.h"

namespace {

constexpr qsizetype kSuffix = 9; // the dot and eight digits

bool LowerHex(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

TLeftovers::Failure Failure(const QString& name, const IoError& error) {
    return {name, QString::fromStdString(error.cause())};
}

} // namespace

QStringView ReplacedByTemporary(QStringView name) {
    // At least one character must stand before the suffix. In "a.sdf.0123abcd", 14 characters
    // long, the dot is looked for at index 5 and "a.sdf" is returned.
    if (name.size() <= kSuffix || name[name.size() - kSuffix] != QLatin1Char('.'))
        return {};
    for (const QChar c : name.last(kSuffix - 1))
        if (!LowerHex(c))
            return {};
    return name.first(name.size() - kSuffix);
}

void RemoveSaveLeftovers(const QString& folder, const std::function<bool(QStringView)>& replaced,
                         TLeftovers& found) {
    std::vector<disk::Entry> entries;
    try {
        entries = disk::ListFolder(FilePath(folder));
    } catch (const IoError& e) {
        found.Failures.push_back(Failure(folder, e));
        return;
    }
    for (const disk::Entry& entry : entries) {
        const QString name = QString::fromStdString(entry.name);
        // A view into name, so name has to outlive the call to replaced.
        const QStringView target = ReplacedByTemporary(name);
        if (entry.kind != disk::Kind::File || target.isEmpty() || !replaced(target))
            continue;
        const QString shown = folder + QLatin1Char('/') + name;
        try {
            // Looked at again just before: a link put there meanwhile stays. Removing never
            // follows a link, so its target is safe either way.
            if (disk::StatusOf(FilePath(shown)).kind == disk::Kind::File && RemoveFile(shown))
                found.Removed << shown;
        } catch (const IoError& e) {
            // One file that cannot be removed does not keep the later entries from being tried.
            found.Failures.push_back(Failure(shown, e));
        }
    }
}
