#include "events/HistoryCounts.h"

#include "data/WorkFiles.h"
#include "events/HistoryCsv.h"

HistoryCounts CountHistory(const std::vector<HistoryRow>& rows) {
    HistoryCounts counts;
    for (const HistoryRow& r : rows) {
        int DayCounts::*field = nullptr;
        if (r.kind == EventKind::Granted)
            field = &DayCounts::granted;
        else if (r.kind == EventKind::Denied)
            field = &DayCounts::denied;
        else if (r.kind == EventKind::Door)
            field = &DayCounts::alarms;
        if (field == nullptr || r.when == 0)
            continue;
        ++(counts[{r.serial, static_cast<int>(r.when / 1000000)}].*field);
    }
    return counts;
}

QByteArray HistoryCountsCsv(const HistoryCounts& counts,
                            const std::map<std::uint16_t, QString>& names) {
    QByteArray csv = "\xEF\xBB\xBF"
                     "Day,Controller,Granted,Denied,Alarms\r\n";
    for (const auto& [key, c] : counts) {
        const int day = key.second;
        QString door = SerialText(key.first);
        if (const auto n = names.find(key.first); n != names.end() && !n->second.isEmpty())
            door += QLatin1Char(' ') + n->second;
        csv += QStringLiteral("%1-%2-%3,")
                   .arg(day / 10000, 4, 10, QLatin1Char('0'))
                   .arg(day / 100 % 100, 2, 10, QLatin1Char('0'))
                   .arg(day % 100, 2, 10, QLatin1Char('0'))
                   .toUtf8() +
               HistoryCsvField(door) +
               QStringLiteral(",%1,%2,%3\r\n").arg(c.granted).arg(c.denied).arg(c.alarms).toUtf8();
    }
    return csv;
}
