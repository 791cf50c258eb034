#pragma once

#include "data/Clock.h"
#include "data/SystemRec.h"
#include "engine/LineScheduler.h"
#include "link/SharedLine.h"
#include "events/LogDrain.h"
#include "events/PrefixedLines.h"
#include "link/SerialLine.h"

#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TfrmComms;

// Controllers of ctrls.txt served on one line, one exchange at a time: each has its own
// record, engine, bus index (its line in the list), drain and log folder. Their lines go to
// one shared output; those of controllers other than the selected one carry the serial number
// in front.
class TLineServers : public QObject {
    Q_OBJECT
public:
    TLineServers(const IClock& clock, QString workDir, QTime dailyClockTime, IDrainOutput& out,
                 QObject* parent = nullptr);
    ~TLineServers() override;

    // Serves the controller at list position (0 based). Without a line the engine opens the
    // port named in tarvik.ini; later engines share the first one's port. Raises IoError when
    // tarvik.ini cannot be read.
    void Serve(int position, const std::array<std::uint16_t, 32>& serials, bool selected);
    // An engine served elsewhere (the window's own) that takes its turns on the line here too;
    // the others then share its port.
    void Join(TfrmComms& engine);
    // The turns on the line, and the 200 ms drain of what the steps queued besides events.
    void Start();
    void Stop();

    // The engine here that serves `position` serves `instead` from now on: it finds that
    // controller and loads its system file. What it held is drained and saved first. Used when
    // the selection moves to a controller served here. Raises IoError.
    void Exchange(int position, int instead);
    // Saves the record of every controller that was found. Raises IoError after trying all.
    void SaveAll();

    // The engine serving `position`, or null.
    TfrmComms* Engine(int position) const;

signals:
    void errorReport(const QString& message); // an engine stopped: its timer will not restart
    void drainError(const QString& message);  // a log write failed; the line stays queued

private:
    struct Served;
    void drain(Served& s);
    void drainAll();
    void saveLogged();

    const IClock& m_clock;
    QString m_workDir;
    QTime m_dailyClockTime;
    IDrainOutput& m_out;
    TLineScheduler m_scheduler;
    QTimer m_logTmr;
    ISerialLine* m_line = nullptr; // the port every engine shares
    std::vector<std::unique_ptr<Served>> m_served;
};
