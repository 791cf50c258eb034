#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <initializer_list>

// Writes Logs/<serial>/<yyyymmdd>.log under a working folder: the lines as given, each ending
// in CR LF, as the drain writes them.
inline bool WriteLog(const QString& workDir, const char* serial, const char* date,
                     std::initializer_list<QByteArray> lines) {
    const QString folder = QDir(workDir).filePath(QStringLiteral("Logs/") + serial);
    if (!QDir().mkpath(folder))
        return false;
    QFile f(folder + '/' + date + QStringLiteral(".log"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    for (const QByteArray& line : lines)
        f.write(line + "\r\n");
    return true;
}
