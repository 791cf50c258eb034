#pragma once

#include "data/Clock.h"
#include "data/SystemRec.h"
#include "engine/EditDesk.h"
#include "engine/LineScheduler.h"
#include "engine/RecordSaver.h"
#include "events/LogDrain.h"
#include "link/SerialLine.h"
#include "link/TurnaroundLine.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TCommPortDriver;
class TfrmComms;

// One serial line and the controllers served on it, for every front (the window, the headless
// logger, one controller or all of ctrls.txt). The session opens the port once and owns it;
// each served controller has its engine on the shared line, its drain and its output. Its
// turns on the line come from one scheduler, and its fetched events go to the log before its
// system file follows them: drained at once, saved at most once a second in the scheduler's
// pause, and saved at once when the selection moves and when the session stops.
class TLineSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kLogTmrInterval = 200;
    static constexpr qint64 kLoggedSaveGapMs = 1000;
    // A port that is closed (never opened, or lost) is opened again this often.
    static constexpr int kPortRetryMs = 5000;

    TLineSession(const IClock& clock, QString workDir, QTime dailyClockTime,
                 QObject* parent = nullptr);
    ~TLineSession() override;

    // The line to use instead of the port that tarvik.ini names (tests, benchmarks). Before
    // Open.
    void UsePort(std::unique_ptr<ISerialLine> port);
    // How long a controller needs after its answer before it listens again: no frame goes on
    // the line sooner, and while work waits the next turn comes once it has passed.
    void SetTurnaround(std::chrono::microseconds t);
    std::chrono::microseconds Turnaround() const;
    // Reads tarvik.ini and opens its port, unless a line was given. Raises IoError when
    // tarvik.ini cannot be read; the line then stays closed. A port that does not open is told
    // in the system messages of the first controller served.
    void Open();
    // The controllers of ctrls.txt: entry p is looked for at bus index p + 1.
    void SetControllers(const std::array<std::uint16_t, 32>& serials);

    // The selected controller: its lines to out as they are. Nothing is looked for until
    // Select.
    TfrmComms& ServeSelected(IDrainOutput& out);
    // Another controller of the list, with a record of its own; its lines go to out with its
    // serial number in front.
    void ServeOther(int position, IDrainOutput& out);

    // The turns on the line and the 200 ms drain.
    void Start();
    // The line takes no turns until Start; messages are still drained, so that they keep the
    // time they came.
    void Pause();
    void Stop();
    bool Running() const { return m_running; }
    const IClock& Clock() const { return m_clock; }
    const QString& WorkDir() const { return m_workDir; }

    // The selected engine looks for the controller at list position from now on. What it held
    // is drained and saved first; an engine that served that position beside it serves the
    // one left instead. Raises IoError from a save, after the selection has moved.
    void Select(int position);
    // Drains the selected controller and saves its record when online. Raises IoError.
    void SaveSelected();
    int SelectedPosition() const;
    // The selected controller's serial: the one discovery read, else the list's; none when
    // nothing is selected. Any thread.
    std::optional<std::uint16_t> SelectedSerial() const;
    TfrmComms& Selected() const;
    // The engine serving list position, or null.
    TfrmComms* Engine(int position) const;

    // A served controller as its last step left it: the serial its file was found under, else
    // the list's. Read from any thread: the line's own state is not.
    struct ServedController {
        int position = -1;
        std::uint16_t serial = 0;
        // The serial whose file discovery loaded or made; none while it looks for one.
        std::optional<std::uint16_t> loaded;
        bool found = false;
        std::shared_ptr<const TSystemRec> rec;
    };
    // Those with a list position. Any thread.
    std::vector<ServedController> Controllers() const;
    // Whether an engine has loaded or made the record of that serial. Any thread.
    bool Loaded(std::uint16_t serial) const;
    // That record, or null. Any thread: on another, as the last step or edit left it.
    std::shared_ptr<const TSystemRec> LoadedRecord(std::uint16_t serial) const;
    // Whether ctrls.txt lists the serial. Any thread.
    bool Listed(std::uint16_t serial) const;
    // ctrls.txt's serials by list position, 0 where there is none. Any thread.
    std::array<std::uint16_t, 32> ListedSerials() const;
    // The engine that has loaded or made the record of that serial, or null. The line's
    // thread.
    TfrmComms* LoadedEngine(std::uint16_t serial) const;
    // What the other threads see of that engine follows its record now.
    void Publish(const TfrmComms& comms);
    // Saves that engine's edited record on the saver's thread, after the saves given before
    // and with the log lines it counts. False when there is nothing to save (no record loaded).
    bool SaveEditedLater(const TfrmComms& comms);
    // The one door for edits of every served controller's record, and their outcomes.
    TEditDesk& Edits() { return m_edits; }

    // One turn on the line, as the scheduler's beat gives it (tests and benchmarks drive the
    // line with it).
    void Tick() { m_scheduler.Tick(); }

    // Drains every controller's queues now. A log write that fails is reported (drainError).
    void DrainAll();
    // Drains every controller, then saves every record that is online. Raises IoError after
    // trying all.
    void SaveAll();
    // Returns once the saves that follow the log, made on a thread of their own, are made.
    void WaitForSaves() { m_saver.Wait(); }

signals:
    // A step failed: that engine takes no turn until it is selected again.
    void errorReport(const QString& message);
    // A log write failed; the line stays queued.
    void drainError(const QString& message);
    // An edit's save or its waiting file failed; what the edit changed stays where it is.
    void editError(const QString& message);
    // The selected controller's file was loaded: its event list starts again ("Starting..."
    // follows when today's log exists).
    void selectedRestarted();
    // Lines went to an output.
    void drained();
    // Event-list lines went to the log folder of this serial.
    void linesLogged(std::uint16_t serial);
    // A served controller's system message, without a prefix (Windows-1252).
    void systemLine(std::uint16_t serial, const QByteArray& line);

private:
    struct Served;
    Served& serve(std::unique_ptr<Served> s, IDrainOutput& out);
    void drain(Served& s);
    void storeNow(Served& s, const TSystemRec& stored, const QString& fileName);
    // The save that follows logged lines, at most once a second, on the saver's thread.
    void saveLogged(Served& s);
    // On the saver's thread, with the log lines written since the last save put on disk first.
    void saveLater(Served& s, TRecordSaver::Job job);
    // Drained, then saved when online.
    void settle(Served& s);
    void saveDue();
    void setPosition(Served& s, int position);
    void watchPort();
    void tell(const QString& text);
    std::uint16_t serialOf(const Served& s) const;
    // Called on the line's own thread: its state may be read as it is.
    bool onLine() const;
    ServedController viewOf(Served& s);
    // Every served controller's view again (one came, the selection moved).
    void publishAll();

    const IClock& m_clock;
    QString m_workDir;
    QTime m_dailyClockTime;
    std::chrono::microseconds m_turnaround = TTurnaroundLine::kDefaultTurnaround;
    std::unique_ptr<TTurnaroundLine> m_port;
    TCommPortDriver* m_driver = nullptr; // the port when the session opened it
    QString m_openText;                  // told by the first controller served
    bool m_portDown = false;             // the outage has been told
    QTimer m_portTmr;
    std::array<std::uint16_t, 32> m_serials{};
    TLineScheduler m_scheduler;
    TRecordSaver m_saver;
    TEditDesk m_edits;
    QTimer m_logTmr;
    bool m_running = false;
    std::vector<std::unique_ptr<Served>> m_served; // the selected one first
    // What other threads see: m_served's order, and the list.
    mutable std::mutex m_viewMutex;
    std::vector<ServedController> m_view;
    std::array<std::uint16_t, 32> m_viewSerials{};
};
