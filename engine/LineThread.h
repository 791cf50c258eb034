#pragma once

#include "events/LogDrain.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The thread a line's session lives on, so that an exchange that waits for a controller holds
// neither the windows nor the broker link. Calls in are made on it, one at a time, between two
// steps; what the session tells comes back by queued signals.
class TLineThread {
public:
    TLineThread();
    ~TLineThread();

    // Runs fn there and returns once it is done; raises what fn raised.
    void Run(const std::function<void()>& fn);
    QThread& Thread() { return m_thread; }

private:
    QThread m_thread;
    QObject* m_context; // lives there: the calls are its events
};

// Lines drained on the line's thread, shown by an output of another thread: each is handed
// over as it comes, in order with the session's signals.
class TQueuedOutput final : public IDrainOutput {
public:
    TQueuedOutput(IDrainOutput& out, QObject& context) : m_out(out), m_context(context) {}
    void addEventLine(const std::string& line) override;
    void addSysLine(const std::string& line) override;

private:
    IDrainOutput& m_out;
    QObject& m_context;
};
