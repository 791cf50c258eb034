#include "events/HistoryCsv.h"

#include "data/WorkFiles.h"

namespace {

constexpr const char* kColumns[kHistoryColumns] = {"Time", "Controller", "Kind",
                                                   "Card", "Holder",     "Line"};

} // namespace

QByteArray HistoryCsvField(const QString& text) {
    QString value = text;
    if (!value.isEmpty() && QStringLiteral("=+-@\t\r").contains(value.front()))
        value.prepend(QLatin1Char('\''));
    QByteArray bytes = value.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') ||
        bytes.contains('\r')) {
        bytes.replace("\"", "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

QString HistoryColumnName(int column) {
    return QString::fromLatin1(kColumns[column]);
}

QString HistoryTimeText(const HistoryRow& row) {
    if (!row.timed)
        return {};
    const QString d = QStringLiteral("%1").arg(row.when, 14, 10, QLatin1Char('0'));
    return d.mid(0, 4) + '-' + d.mid(4, 2) + '-' + d.mid(6, 2) + ' ' + d.mid(8, 2) + ':' +
           d.mid(10, 2) + ':' + d.mid(12, 2);
}

QString HistoryField(const HistoryRow& row, int column) {
    switch (column) {
    case 0:
        return HistoryTimeText(row);
    case 1:
        return SerialText(row.serial);
    case 2:
        return QString::fromLatin1(KindName(row.kind));
    case 3:
        return QString::fromLatin1(row.card());
    case 4:
        return LogLineText(row.holder());
    default:
        return LogLineText(row.line);
    }
}

QByteArray HistoryCsvHeader() {
    QByteArray out("\xEF\xBB\xBF");
    for (int c = 0; c < kHistoryColumns; ++c)
        out += (c ? "," : "") + QByteArray(kColumns[c]);
    return out + "\r\n";
}

QByteArray HistoryCsvRow(const HistoryRow& row) {
    QByteArray out;
    for (int c = 0; c < kHistoryColumns; ++c)
        out += (c ? "," : "") + HistoryCsvField(HistoryField(row, c));
    return out + "\r\n";
}
