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
#include <functional>
#include <memory>
#include <optional>

// The polling engine: finds the selected controller on the line, loads or creates its system
// file, then runs one controller task per step that its session gives it. It works on the
// record it is given (its session's; edits reach it only through the session's edit door) and
// tells the front what to show through signals; it never touches a widget.
class TfrmComms : public QObject {
    Q_OBJECT
public:
    // workDir: the folder that holds tarvik.ini, Systems/ and Logs/.
    TfrmComms(TSystemRec& mainRec, const IClock& clock, QString workDir = QStringLiteral("."),
              QObject* parent = nullptr);
    ~TfrmComms() override;

    // Steps on this line from now on (a session's share of its port, a test's line); the
    // session gives the beat. Until then every exchange fails at once.
    void Serve(ISerialLine& line);
    // One step; an error is reported (errorReport) and gives false: the engine must not step
    // again until the front says so.
    bool Step();
    // One step of the engine. Raises IoError from the system file; the main record is then
    // left as it was before the step.
    void EngineStep();
    // Saves the main system record at once, stored online with a fresh retry count, when this
    // engine has loaded or created the file of the controller it serves; a dialog's OK and an
    // import use it so that a rediscovery, which reloads the file, keeps their edits. Saved
    // under the serial that discovery read, whatever the record holds. Returns whether it
    // saved. Raises IoError.
    bool SaveEditedRecord();
    // What SaveEditedRecord would store: false when it would store nothing.
    bool EditedCopy(TSystemRec& out) const;
    // Saves the main system record, when online, under the serial that discovery read. Raises
    // IoError.
    void SaveServedRecord();
    // What SaveServedRecord would store: false when it would store nothing.
    bool StoredCopy(TSystemRec& out) const;

    // The controller list of ctrls.txt: entry p is the serial at bus index p + 1.
    void SetCtrlSerials(const std::array<std::uint16_t, 32>& serials) { m_ctrlSerials = serials; }
    void SetCtrlSerial(int position, std::uint16_t serial) {
        m_ctrlSerials.at(static_cast<std::size_t>(position)) = serial;
    }
    const std::array<std::uint16_t, 32>& CtrlSerials() const { return m_ctrlSerials; }
    // Looks for the controller at this bus index from now on (1 to 32; anything else selects
    // nothing): discovery starts again from the broadcast with a fresh retry count.
    void SelectBusIndex(int busIndex);
    std::uint8_t BusIndex() const { return m_busIndex; }
    std::uint8_t CtrlFound() const { return m_ctrlFound; }
    std::uint8_t Busy() const { return m_busy; }
    // Whether the next step has an exchange to make beyond an idle poll: a task pending, events
    // left in the ring to fetch, the serial to read after an acknowledged broadcast.
    bool WorkWaiting() const;
    // The serial whose system file this engine loaded or created for the controller it serves
    // now; none while it looks for one.
    std::optional<std::uint16_t> ServedSerial() const { return m_servedSerial; }
    // The controller is gone from the line: discovery starts again at the broadcast.
    void LoseController() { m_ctrlFound = 0; }
    // Door values an edit changed while the door settings' read is pending: that read keeps
    // them (bits of DoorValue). Cleared once the read is made and when another record loads.
    void MarkDoorEdited(std::uint8_t values) { m_doorEdited |= values; }
    std::uint8_t DoorEdited() const { return m_doorEdited; }
    // The local time at which the controller's clock is set every day.
    void SetDailyClockTime(QTime t) { m_dailyClockTime = t; }
    QTime DailyClockTime() const { return m_dailyClockTime; }

    // The log cannot take the event lines queued: the engine fetches no new event (the
    // controller's ring keeps them), and a save stores the read index of the first of the
    // `unlogged` fetched events still waiting. nullopt: logging goes on.
    void HoldEvents(std::optional<int> unlogged) { m_unlogged = unlogged; }
    // Stores the record in its file; a session's puts what its read index counts on disk
    // first. Without one, the file is written as it is.
    std::function<void(const TSystemRec& stored, const QString& fileName)> Store;

    // The two queues of messages for the drain.
    ByteString& EventQueue() { return m_eventQueue; }
    ByteString& SysQueue() { return m_sysQueue; }
    // A system message of the front's (the line's state): queued like the engine's own.
    void QueueSystemMessage(const std::string& text);

    QString WorkDir() const { return m_workDir; }
    TSystemRec& MainRec() { return m_main; }
    const TSystemRec& MainRec() const { return m_main; }
    const IClock& Clock() const { return m_clock; }

signals:
    void statusText(const QString& text);     // the status bar's one text
    void commsBusy(bool busy);                // "Communicating": red when busy, gray when polling
    void clearSysLogs();                      // empty memSysLogs
    void eventsRestarted(bool starting);      // empty lbEvents; add "Starting..." when true
    void errorReport(const QString& message); // an error the operator must see in an error box
    // The step queued event lines; they are drained at once, before anything else can run.
    void eventLinesQueued();
    // Discovery loaded or created the record of this serial in the step just made.
    void recordLoaded(std::uint16_t serial);
    // The step cleared a pending flag of an edit's: an edit may now be held by the controller.
    void flagsCleared();

private:
    bool sendFrame(const ByteString& command);
    bool transact(ByteString& io);
    void addressBroadcast();
    void serialRead();
    void runTask();
    void watchClock();
    // Ring indexes outside the ring (from the controller or a file) are taken as 0.
    void keepIndexesInRing();
    void queue(ByteString& q, const std::string& message);
    // Success and failure rules shared by every task; failureQueue gets the 8th-failure text.
    void taskSucceeded();
    void taskFailed(ByteString& failureQueue);
    void saveAs(const TSystemRec& rec, std::uint16_t serial);
    // A record in its stored form into the file of its serial.
    void store(const TSystemRec& stored);
    void storedForm(TSystemRec& stored, std::uint16_t serial) const;
    void takeCopiedFile(const QString& fileName, std::uint16_t serial);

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
    ISerialLine* m_line = nullptr;      // the line it steps on
    std::unique_ptr<TSystemRec> m_work; // the step's working copy
    ByteString m_eventQueue;
    ByteString m_sysQueue;
    std::uint8_t m_ctrlFound = 0;
    std::uint8_t m_busy = 0;
    std::uint8_t m_wasBusy = 0;
    std::uint8_t m_busIndex = 1;
    std::array<std::uint16_t, 32> m_ctrlSerials{};
    QTime m_dailyClockTime = kDefaultDailyClockTime;
    bool m_reportedNoSelection = false;
    std::optional<std::uint16_t> m_servedSerial;
    ClockWatch m_clockWatch;
    bool m_resumeStoredIndex = false; // the next pointer reply follows a loaded record
    std::optional<int> m_unlogged;
    std::uint8_t m_doorEdited = 0;
    bool m_loadedNow = false;
    bool m_clearedNow = false;
};

// The port used when tarvik.ini is missing.
QString DefaultPortName();

// The first line of tarvik.ini, verbatim after a UTF-8 byte order mark; DefaultPortName() when
// the file is missing. Raises IoError when it exists but cannot be read.
QString ReadPortName(const QString& iniFile);

// Whether the port opened, and what the operator is told: the failure ("Cannot open COM PORT"
// with the port name and the driver's reason), or which port was taken without a tarvik.ini;
// empty when there is nothing to say.
struct PortOpening {
    bool open = false;
    QString text;
};

class TCommPortDriver;
// Opens the port that the first line of workDir's tarvik.ini names, the default port when
// there is no such file. Raises IoError when tarvik.ini cannot be read; the port is then closed.
PortOpening OpenPort(TCommPortDriver& driver, const QString& workDir);

// "|" would end a queue message early; names carry a broken bar in its place, and spaces for
// line breaks, which would split the line in the log file.
std::string QueueSafe(std::string text);
// The controller's name at the end of an event line, where the last ", " starts it: a ", " of
// its own is written with a low comma (Windows-1252 0x82), so that a reader never takes part of
// the name for the card holder's.
std::string EventNameSafe(std::string name);
