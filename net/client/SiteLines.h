#pragma once

#include "data/SiteCards.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The loggers of a site as their retained statuses tell them: a site of one unnamed line has
// tarvik/<site>/status, a site of several lines one tarvik/<site>/lines/<line>/status each. The
// site is online while any of its lines is: each line's will says only that line is gone.
class TSiteLines {
public:
    explicit TSiteLines(QString site);

    // The filters that bring the statuses.
    std::vector<QByteArray> Filters() const;
    // A status taken in; false for a message that is none.
    bool Take(const QByteArray& topic, const QByteArray& payload);

    bool Announced() const { return !m_lines.empty(); }
    // The site has named lines (a status of tarvik/<site>/status then tells nothing).
    bool Named() const;
    bool Online() const;
    // The lines running now, by name; {""} for a site of one unnamed line that runs.
    std::vector<QString> Running() const;
    // Every line announced and its state ("online", "offline", "gone" for a cleared status).
    const std::map<QString, QString>& Lines() const { return m_lines; }
    // "a online, b offline", or the one line's state.
    QString Text() const;

private:
    QString m_site;
    std::map<QString, QString> m_lines; // "" for the site's own status
};

// One line's card list and its doors' positions not read yet.
struct TLineList {
    QString Line;
    TSiteCardList List;
    std::vector<int> Unread;
};

// The site's list from its lines' lists: every line's doors (in the lines' order), each card
// once (its texts from the first line holding it) with the doors it opens on every line. A door
// that two lines list is a fault: named in twice (serial, the second line) and taken once.
struct TSiteListMerge {
    TSiteCardList List;
    std::vector<int> Unread;
    std::vector<std::pair<std::uint16_t, QString>> Twice;
};
TSiteListMerge MergeLineLists(const std::vector<TLineList>& lines);
