#pragma once

#include "data/IoError.h"
#include "data/SiteCards.h"
#include "engine/SiteCardsDesk.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

// What the site cards window asks of its site, the line of this PC or a logger through the
// broker: the window knows neither. Each call answers by a signal, at once or once the logger
// has answered; a new call forgets the answers still due to the one before.
class ISiteCards : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void Load() = 0;
    // Answers with each door's compare (state "compared"), nothing changed.
    virtual void Compare(const TSiteCardList& list) = 0;
    // Answers first with each door's outcome, then one door at a time as it takes its share.
    virtual void Apply(const TSiteCardList& list) = 0;
    virtual void Revoke(std::uint32_t card) = 0;
    // The writes each of these controllers still has to send (WritesLeft of its record), as far
    // as the site knows now; a controller whose record it does not hold is left out.
    virtual std::map<std::uint16_t, int> WritesLeft(const std::vector<std::uint16_t>& serials) = 0;

protected:
    // Work whose error (a file that cannot be read, a broker away) comes as failed().
    template <class F> void guarded(F&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            emit failed(ErrorText(e));
        }
    }

signals:
    // unread: per door, its positions not read yet (left out of the list).
    void loaded(const TSiteCardList& list, const std::vector<int>& unread);
    void answered(const TAclAnswer& answer);
    void failed(const QString& reason);
};
