#pragma once

#include "events/HistoryScan.h"

#include <QByteArray>
#include <QString>

// Search results for a spreadsheet: UTF-8 with a byte order mark (so that spreadsheets take
// the encoding without asking), comma-separated, CR LF line ends, a header row
// "Time,Controller,Kind,Card,Holder,Line", fields in double quotes where they hold a comma,
// a quote or a line end. Time is "yyyy-mm-dd hh:mm:ss", empty for a line without a stamp.
QByteArray HistoryCsvHeader();
QByteArray HistoryCsvRow(const HistoryRow& row);
// One field: quoted where it holds a comma, a quote or a line end; one that starts like a
// formula (a holder's name is typed by anyone with a card) gets a leading apostrophe.
QByteArray HistoryCsvField(const QString& text);

// The column texts of a row, in header order; the window shows the same.
QString HistoryTimeText(const HistoryRow& row);
QString HistoryField(const HistoryRow& row, int column);
inline constexpr int kHistoryColumns = 6;
QString HistoryColumnName(int column);
