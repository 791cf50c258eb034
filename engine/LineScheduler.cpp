#include "engine/LineScheduler.h"

#include "engine/frmCommsU.h"

#include <algorithm>

namespace {

bool NotFound(TfrmComms& engine) {
    return engine.MainRec().Online == 0 && engine.MainRec().Retries >= kMaxRetries;
}

} // namespace

TLineScheduler::TLineScheduler(const IClock& clock, QObject* parent)
    : QObject(parent), m_clock(clock) {
    Tmr.setInterval(IdlePauseMs);
    Tmr.setTimerType(Qt::PreciseTimer);
    connect(&Tmr, &QTimer::timeout, this, &TLineScheduler::Tick);
}

void TLineScheduler::Add(TfrmComms& engine) {
    m_slots.push_back(Slot{&engine, {}});
}

void TLineScheduler::Start() {
    m_running = true;
    Tmr.start(IdlePauseMs);
}

void TLineScheduler::Stop() {
    m_running = false;
    Tmr.stop();
}

void TLineScheduler::Wake(const TfrmComms& engine) {
    for (Slot& s : m_slots)
        if (s.engine == &engine) {
            s.nextTry = QDateTime();
            s.failed = false;
        }
}

bool TLineScheduler::due(const Slot& slot, const QDateTime& now) const {
    return !slot.failed && (!slot.nextTry.isValid() || now >= slot.nextTry);
}

bool TLineScheduler::workWaiting(const QDateTime& now) const {
    return std::any_of(m_slots.begin(), m_slots.end(), [this, &now](const Slot& s) {
        return due(s, now) && s.engine->WorkWaiting();
    });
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
    const bool wasFound = engine.CtrlFound() != 0;
    Tmr.stop();
    // No event loop runs inside the step: a dialog or an error box opened meanwhile never
    // holds the line.
    slot.failed = !engine.Step();
    // An acknowledged broadcast is progress: the serial read follows at the next turn. A
    // controller alone on the line has nobody to give its time to.
    const bool progress = !wasFound && engine.CtrlFound() != 0;
    slot.nextTry = m_slots.size() > 1 && NotFound(engine) && !progress
                       ? m_clock.now().addMSecs(RetryPauseMs)
                       : QDateTime();
    emit stepped(engine);
    if (m_running)
        Tmr.start(workWaiting(m_clock.now()) ? 0 : IdlePauseMs);
    emit paused();
}
