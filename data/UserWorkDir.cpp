#include "data/UserWorkDir.h"

#include "data/IoError.h"

#include <QDir>
#include <QStandardPaths>

QString EnsureUserWorkDir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw IoError(QStringLiteral("~/.local/share"), QStringLiteral("No data folder"));
    const QString dir = QDir(base).filePath(QStringLiteral("tarvik"));
    const QString systems = QDir(dir).filePath(QStringLiteral("Systems"));
    if (!QDir().mkpath(systems))
        throw IoError(QDir::toNativeSeparators(systems), QStringLiteral("Cannot create folder"));
    return QDir::toNativeSeparators(dir);
}
