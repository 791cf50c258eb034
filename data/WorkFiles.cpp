/*
 * Forms the names of files on disk: serial 0xA3F becomes "0A3F", and a relative name is joined to
 * the working folder.
 */
#include "data/WorkFiles.h"

#include <QDir>

QString SerialText(std::uint16_t serial) {
    return QStringLiteral("%1").arg(serial, 4, 16, QLatin1Char('0')).toUpper();
}

QString WorkFileName(const QString& workDir, const QString& relative) {
    return QDir::toNativeSeparators(workDir.isEmpty() || workDir == QStringLiteral(".")
                                        ? relative
                                        : QDir(workDir).filePath(relative));
}
