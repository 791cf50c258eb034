#pragma once

#include "data/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <vector>

class TfrmComms;

// Several controllers on one line, one exchange at a time: each tick gives the step of the next
// engine in turn. While some engine has work waiting the next tick comes at once (the line
// itself keeps the controllers' turnaround); otherwise idle polling pauses IdlePauseMs. A
// controller that is not found (offline after its last retry) is tried again only every RetryPause,
// so the line's time goes to the controllers that answer.
class TLineScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int RetryPauseMs = 5000;
    static constexpr int IdlePauseMs = 10;

    explicit TLineScheduler(const IClock& clock, QObject* parent = nullptr);

    // An engine whose step fails takes no turn until it is woken.
    void Add(TfrmComms& engine);
    void Start();
    void Stop();
    // The engine serves another controller now: its next turn comes at once, also after an
    // error stopped it.
    void Wake(const TfrmComms& engine);
    // One tick: the step of the next engine that is due, if any.
    void Tick();

    QTimer Tmr;

signals:
    // That engine has made its step.
    void stepped(TfrmComms& engine);
    // A step is over and the timer of the next tick runs: work that can wait a few
    // milliseconds done now costs the line no time.
    void paused();

private:
    struct Slot {
        TfrmComms* engine;
        QDateTime nextTry; // invalid: due at once
        bool failed = false;
    };
    bool due(const Slot& slot, const QDateTime& now) const;
    bool workWaiting(const QDateTime& now) const;
    void step(Slot& slot);

    const IClock& m_clock;
    std::vector<Slot> m_slots;
    std::size_t m_next = 0;
    bool m_running = false;
};
