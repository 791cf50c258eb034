#include "engine/LineScheduler.h"

#include "engine/frmCommsU.h"

namespace {

constexpr int kTickInterval = 10;
constexpr std::uint8_t kLastRetry = 8;

bool NotFound(TfrmComms& engine) {
    return engine.MainRec().Online == 0 && engine.MainRec().Retries >= kLastRetry;
}

} // namespace

TLineScheduler::TLineScheduler(const IClock& clock, QObject* parent)
    : QObject(parent), m_clock(clock) {
    Tmr.setInterval(kTickInterval);
    Tmr.setTimerType(Qt::PreciseTimer);
    connect(&Tmr, &QTimer::timeout, this, &TLineScheduler::Tick);
}

void TLineScheduler::Add(TfrmComms& engine) {
    engine.ComTmr.stop();
    m_slots.push_back(Slot{&engine, {}});
    connect(&engine, &TfrmComms::errorReport, this, [this, e = &engine] {
        for (Slot& s : m_slots)
            if (s.engine == e)
                s.failed = true;
    });
}

void TLineScheduler::Start() {
    m_running = true;
    Tmr.start();
}

void TLineScheduler::Stop() {
    m_running = false;
    Tmr.stop();
}

void TLineScheduler::Wake(const TfrmComms& engine) {
    for (Slot& s : m_slots)
        if (s.engine == &engine)
            s.nextTry = QDateTime();
}

bool TLineScheduler::due(const Slot& slot, const QDateTime& now) const {
    return !slot.failed && (!slot.nextTry.isValid() || now >= slot.nextTry);
}

void TLineScheduler::Tick() {
    const QDateTime now = m_clock.now();
    for (std::size_t k = 0; k < m_slots.size(); ++k) {
        const std::size_t i = (m_next + k) % m_slots.size();
        if (due(m_slots[i], now)) {
            m_next = i + 1;
            step(m_slots[i]);
            return;
        }
    }
}

void TLineScheduler::step(Slot& slot) {
    TfrmComms& engine = *slot.engine;
    const bool wasFound = engine.CtrlFound != 0;
    Tmr.stop();
    // The engine's tick restarts its own timer; the beat stays here.
    engine.ComTmrTimer();
    engine.ComTmr.stop();
    // An acknowledged broadcast is progress: the serial read follows at the next turn.
    const bool progress = !wasFound && engine.CtrlFound != 0;
    slot.nextTry =
        NotFound(engine) && !progress ? m_clock.now().addMSecs(RetryPauseMs) : QDateTime();
    // A stop that came while the step let events run holds.
    if (m_running)
        Tmr.start();
    emit paused();
}
