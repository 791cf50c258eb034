#pragma once

#include "events/HistoryScan.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// What a door saw on a day: cards let in, cards refused, and alarms begun (a door forced or
// left open; the end of an alarm is not counted again).
struct DayCounts {
    int granted = 0;
    int denied = 0;
    int alarms = 0;
};

// Per door (serial) and day (yyyymmdd), in that order; a line without a stamp counts on the day
// of the line before it, as it sorts.
using HistoryCounts = std::map<std::pair<std::uint16_t, int>, DayCounts>;
HistoryCounts CountHistory(const std::vector<HistoryRow>& rows);

// The counts for a spreadsheet, as the history's CSV is written (UTF-8 with a byte order mark,
// commas, CR LF): "Day,Controller,Granted,Denied,Alarms", the controller as the window names it.
QByteArray HistoryCountsCsv(const HistoryCounts& counts,
                            const std::map<std::uint16_t, QString>& names);
