#pragma once

#include <QDateTime>

// The one source of "now", so that tests can fix it.
class IClock {
public:
    virtual ~IClock() = default;
    // Local time, carrying the PC's offset from UTC at that moment.
    virtual QDateTime now() const = 0;
    // Milliseconds from an arbitrary start: never set, never stepped, and counting on while
    // the PC sleeps, so that a change of the wall clock shows against it.
    virtual qint64 monotonicMs() const = 0;
};

class SystemClock final : public IClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override;
};

// Time stands still until a test moves it: advance() lets time pass, set() puts the wall
// clock (and with it the UTC offset) elsewhere while no time passes.
class FixedClock final : public IClock {
public:
    explicit FixedClock(QDateTime t) : m_now(std::move(t)) {}
    QDateTime now() const override { return m_now; }
    qint64 monotonicMs() const override { return m_monotonic; }
    void set(QDateTime t) { m_now = std::move(t); }
    void advance(qint64 ms) {
        m_now = m_now.addMSecs(ms);
        m_monotonic += ms;
    }

private:
    QDateTime m_now;
    qint64 m_monotonic = 0;
};
