#pragma once

#include <QDate>
#include <QFile>
#include <QString>

#include <cstdio>
#include <string>

// One daily log line of a site with 512 card holders, stamped `second` seconds into the day:
// most events are granted entries and exits, a few are denied cards, door and alarm events and
// PC messages. `seed` moves on with each line.
inline std::string SiteLogLine(int controller, const QDate& day, int second, unsigned& seed) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = seed >> 8;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", day.year(), day.month(),
                  day.day(), second / 3600, second / 60 % 60, second % 60);
    char name[32];
    std::snprintf(name, sizeof name, "Controller #%04X", 0x1000 + controller);
    const int user = static_cast<int>(r % 512);
    char card[16];
    std::snprintf(card, sizeof card, "0C:%05d", 10000 + user);
    const std::string holder = "User nr." + std::to_string(user);
    switch (r % 50) {
    case 0:
        return std::string(stamp) +
               "-Access deny on entry, card 0D:" + std::to_string(10000 + user % 100) +
               " unknow, " + name;
    case 1:
        return std::string(stamp) + "-Door left open, " + name;
    case 2:
        return std::string(stamp) + "-Alarm restored, " + name;
    case 3: {
        std::string pc = stamp;
        pc[4] = pc[7] = '.';
        return pc + "  Read user " + holder + " FAILED";
    }
    default:
        return std::string(stamp) +
               (r % 2 ? "-Access granted on entry, card " : "-Access granted on exit, card ") +
               card + ", " + holder + ", " + name;
    }
}

// Writes <folder>/<yyyymmdd>.log with `lines` such lines spread over the day, each ending in
// CR LF as the drain writes them. False when the file cannot be written.
inline bool WriteSiteDay(const QString& folder, int controller, const QDate& day, int lines,
                         unsigned& seed) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += SiteLogLine(controller, day, static_cast<int>(i * 86400LL / lines), seed) + "\r\n";
    QFile f(folder + day.toString(QStringLiteral("/yyyyMMdd.log")));
    return f.open(QIODevice::WriteOnly) && f.write(text.data(), static_cast<qint64>(text.size())) ==
                                               static_cast<qint64>(text.size());
}
