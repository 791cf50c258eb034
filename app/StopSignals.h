#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal. The handler only writes a byte to a pipe; the notifier
// reads it in the event loop, where Qt work is safe. On Windows the console's events (Ctrl+C,
// Ctrl+Break, close, log-off, shut-down) come as SIGINT (Ctrl+C) or SIGTERM.
class TStopSignals final : public QObject {
    Q_OBJECT
public:
    explicit TStopSignals(QObject* parent = nullptr);
    ~TStopSignals() override;

signals:
    void stopRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
