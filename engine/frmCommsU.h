#pragma once

#include "data/ByteString.h"
#include "data/Clock.h"
#include "data/SystemRec.h"
#include "engine/ClockReset.h"
#include "link/SerialLine.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

class TCommPortDriver;

// The polling engine: finds the selected controller on the line, loads or creates its system
// file, then runs one controller task per 10 ms tick. It works on the main system record it
// is given (owned by the main window or the headless logger) and tells the front what to show
// through signals; it never touches a widget.
class TfrmComms : public QObject {
    Q_OBJECT
public:
    // workDir: the folder that holds tarvik.ini, Systems/ and Logs/.
    // port: the line to use; null means the serial port named in tarvik.ini.
    TfrmComms(TSystemRec& mainRec, const IClock& clock, QString workDir = QStringLiteral("."),
              std::unique_ptr<ISerialLine> port = nullptr, QObject* parent = nullptr);
    ~TfrmComms() override;

    // Starts ComTmr, reads tarvik.ini and opens the port. Raises IoError when tarvik.ini exists
    // but cannot be read; the engine then runs against the closed port.
    void FormCreate();
    // One tick: stop the timer, one step, let waiting events run, start the timer. A step
    // that fails with an I/O error reports it and leaves the timer stopped.
    void ComTmrTimer();
    // One step of the engine. Raises IoError from the system file; the main record is then
    // left as it was before the step.
    void EngineStep();
    // Saves the main system record at once, stored online with a fresh retry count, when it
    // belongs to a controller that this run loaded or created; a dialog's OK and an import use
    // it so that a rediscovery, which reloads the file, keeps their edits. Returns whether it
    // saved. Raises IoError.
    bool SaveEditedRecord();
    // Called after a drain that wrote event lines to the log files. The controller forgets an
    // entry once it is fetched, so the stored read index must follow the log: saves the main
    // record when online, at most once a second; a save held back is made by the first step
    // after that second. Raises IoError.
    void EventLinesLogged();

    QTimer ComTmr;
    QStringList Memo1; // the link's latest diagnostic lines, never shown
    std::uint8_t CtrlFound = 0;
    ByteString EventQueue;
    ByteString SysQueue;
    std::uint8_t Busy = 0;
    std::uint8_t WasBusy = 0;
    std::uint8_t BusIndex = 1;
    std::array<std::uint16_t, 32> CtrlSerials{};
    // The local time at which the controller's clock is set every day.
    QTime DailyClockTime = kDefaultDailyClockTime;

    QString PortName() const { return m_portName; }
    // The line after FormCreate; other engines on the same line share it.
    ISerialLine* Line() const { return m_port.get(); }
    QString WorkDir() const { return m_workDir; }
    TSystemRec& MainRec() { return m_main; }
    const IClock& Clock() const { return m_clock; }

signals:
    void statusText(const QString& text);     // the status bar's one text
    void commsBusy(bool busy);                // "Communicating": red when busy, gray when polling
    void clearSysLogs();                      // empty memSysLogs
    void eventsRestarted(bool starting);      // empty lbEvents; add "Starting..." when true
    void errorReport(const QString& message); // an error the operator must see in an error box
    // The step queued event lines; they are drained at once, before anything else can run.
    void eventLinesQueued();

private:
    void diagnostic(const std::string& line);
    bool sendFrame(const ByteString& command);
    bool transact(ByteString& io);
    void addressBroadcast();
    void serialRead();
    void runTask();
    void watchClock();
    // Ring indexes outside the ring (from the controller or a file) are taken as 0.
    void keepIndexesInRing();
    void queue(ByteString& q, const std::string& message);
    void saveLoggedPosition();
    // Success and failure rules shared by every task; failureQueue gets the 8th-failure text.
    void taskSucceeded();
    void taskFailed(ByteString& failureQueue);

    // The tasks, in dispatch order.
    void ReadConf();
    void SetConfLo();
    void SetConfHi();
    void ReadCards();
    void SendCards();
    void ReloadConf();
    void SetClock();
    void GetLogEvents();

    TSystemRec& m_main;
    const IClock& m_clock;
    QString m_workDir;
    QString m_portName;
    std::unique_ptr<ISerialLine> m_port;
    TCommPortDriver* m_driver = nullptr; // the port when it is ours
    std::unique_ptr<TSystemRec> m_work;  // the step's working copy
    bool m_reportedNoSelection = false;
    std::set<std::uint16_t> m_knownSerials; // system files loaded or created in this run
    ClockWatch m_clockWatch;
    bool m_loggedSaveDue = false;         // event lines logged since the last such save
    std::optional<qint64> m_loggedSaveAt; // monotonic time of that save
    bool m_resumeStoredIndex = false;     // the next pointer reply follows a loaded record
};

// The port used when tarvik.ini is missing.
QString DefaultPortName();

// The first line of tarvik.ini, verbatim; DefaultPortName() when the file is missing. Raises
// IoError when it exists but cannot be read.
QString ReadPortName(const QString& iniFile);

// "|" would end a queue message early; names carry a broken bar in its place, and spaces for
// line breaks, which would split the line in the log file.
std::string QueueSafe(std::string text);
