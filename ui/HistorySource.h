#pragma once

#include "events/HistoryQuery.h"
#include "events/HistoryScan.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Where the history window's rows come from: the logs of this PC, or a logger's through the
// broker. Everything it finds arrives as signals on the thread that made it; a search started
// anew or stopped sends nothing more.
class THistorySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Stops the search that runs, if any, and begins this one.
    virtual void Start(const HistoryQuery& query) = 0;
    virtual void Stop() = 0;
    virtual bool searching() const = 0;
    virtual bool following() const = 0;
    // The site's doors in the order of its list, each serial with its name (empty when it has
    // none): a door administrator knows them by name.
    virtual std::vector<std::pair<std::uint16_t, QString>> Doors() const = 0;

signals:
    void found(std::shared_ptr<std::vector<HistoryRow>> rows);
    void progress(int done, int total);
    void notice(const QString& text);
    void failed(const QString& text);
    void followingStarted();
    void ended();
};
