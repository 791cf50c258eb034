#pragma once

#include "events/HistoryMatch.h"
#include "ui/HistorySource.h"

#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

class TRemoteSite;

// The history window of an attached window: the logger searches its logs (history/search
// through the broker) and answers page by page; each page asks for the next until none is left.
// In a site of several lines every running line is searched, each line's pages asked of it alone.
// When the range reaches today, the site's new event lines that match follow. Its progress
// counts pages.
class TRemoteHistorySearch final : public THistorySource {
    Q_OBJECT
public:
    // Rows asked for at most; a notice says when more were left.
    static constexpr std::size_t kMaxRows = 200000;

    explicit TRemoteHistorySearch(TRemoteSite& site, QObject* parent = nullptr);

    void Start(const HistoryQuery& query) override;
    void Stop() override;
    bool searching() const override { return m_state == State::Searching; }
    bool following() const override { return m_state == State::Following; }
    std::vector<std::pair<std::uint16_t, QString>> Doors() const override;

private:
    enum class State { Idle, Searching, Following };
    void ask(const QString& line, const QString& next);
    void take(int asked, const QJsonObject& answer);
    void end(State state);
    void follow(std::uint16_t serial, const QString& line);

    TRemoteSite& m_site;
    State m_state = State::Idle;
    HistoryQuery m_query;
    std::optional<THistoryMatch> m_match;
    static constexpr int kBusyRetryMs = 1000;
    struct LinePages {
        std::optional<int> ask; // the page on its way (-1: to be asked again, the logger was busy)
        QString next;           // where that page starts
    };
    std::map<QString, LinePages> m_lines; // the lines still searched; "" in a site of one
    bool searchingAny() const { return !m_lines.empty(); }
    int m_pages = 0;
    std::size_t m_rows = 0;
    std::int64_t m_last = 0; // the stamp in force for a line without one
};
