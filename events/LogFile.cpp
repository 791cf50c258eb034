#include "events/LogFile.h"

#include "data/IoError.h"
#include "data/WorkFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The eight date digits of a line that starts with a date in either stamp form, or nothing.
QString DateOfLine(std::string_view line) {
    if (line.size() < 10)
        return {};
    QString date;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        const char c = line[i];
        if (c < '0' || c > '9')
            return {};
        date.append(QLatin1Char(c));
    }
    return date;
}

} // namespace

QString LogFileName(const QString& workDir, std::uint16_t serial, std::string_view line,
                    const QDate& today) {
    QString date = DateOfLine(line);
    if (date.isEmpty())
        date = today.toString(QStringLiteral("yyyyMMdd"));
    return WorkFileName(workDir, QStringLiteral("Logs/") + SerialText(serial) + QLatin1Char('/') +
                                     date + QStringLiteral(".log"));
}

void AppendLogLine(const QString& fileName, std::string_view line) {
    const QString folder = QFileInfo(fileName).path();
    if (!QDir().mkpath(folder))
        throw IoError(folder, QStringLiteral("Cannot create the folder"));
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw IoError(fileName, file.errorString());
    QByteArray bytes(line.data(), static_cast<qsizetype>(line.size()));
    bytes.append("\r\n");
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw IoError(fileName, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw IoError(fileName, file.errorString());
}
