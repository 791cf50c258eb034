/*
 * Builds the working folder's path under the user's data folder and asks for the inner Systems
 * folder, so that one call makes both; an empty base ends in IoError.
 */
#include "data/UserWorkDir.h"

#include "data/IoError.h"
#include "data/RegularFile.h"

#include <QDir>
#include <QStandardPaths>

QString EnsureUserWorkDir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw IoError(QStringLiteral("~/.local/share"), QStringLiteral("No data folder"));
    const QString dir = QDir(base).filePath(QStringLiteral("tarvik"));
    const QString systems = QDir(dir).filePath(QStringLiteral("Systems"));
    MakeOwnFolders(systems);
    return QDir::toNativeSeparators(dir);
}
