#include "engine/frmCommsU.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/SystemFile.h"
#include "data/WorkFiles.h"
#include "engine/ReadResume.h"
#include "events/EventDecode.h"
#include "events/LogFile.h"
#include "link/CommPortDriver.h"
#include "link/Commands.h"
#include "link/FrameLink.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kComTmrInterval = 10;
constexpr std::uint8_t kMaxRetries = 8;
constexpr qsizetype kMemoLines = 1000;
constexpr qint64 kLoggedSaveGapMs = 1000;

std::uint16_t Advance(std::uint16_t index) {
    return static_cast<std::uint16_t>(index + 1 >= kEventRingSize ? 0 : index + 1);
}

std::uint16_t StepBack(std::uint16_t index) {
    return static_cast<std::uint16_t>(index == 0 ? kEventRingSize - 1 : index - 1);
}

} // namespace

QString DefaultPortName() {
#ifdef Q_OS_WIN
    return QStringLiteral("\\\\.\\COM1");
#else
    return QStringLiteral("/dev/ttyS0");
#endif
}

std::string QueueSafe(std::string text) {
    text = LineSafe(std::move(text));
    for (char& c : text)
        if (c == '|')
            c = '\xA6';
    return text;
}

TfrmComms::TfrmComms(TSystemRec& mainRec, const IClock& clock, QString workDir,
                     std::unique_ptr<ISerialLine> port, QObject* parent)
    : QObject(parent), m_main(mainRec), m_clock(clock), m_workDir(std::move(workDir)),
      m_port(std::move(port)), m_work(std::make_unique<TSystemRec>()) {
    ComTmr.setInterval(kComTmrInterval);
    ComTmr.setTimerType(Qt::PreciseTimer); // the tick is the only pause between exchanges
    connect(&ComTmr, &QTimer::timeout, this, &TfrmComms::ComTmrTimer);
}

TfrmComms::~TfrmComms() = default;

void TfrmComms::FormCreate() {
    BusIndex = 1;
    CtrlFound = 0;
    ComTmr.start();
    if (m_port)
        return;
    // Until the port is open every exchange fails at once, also when tarvik.ini cannot be read.
    auto driver = std::make_unique<TCommPortDriver>();
    m_driver = driver.get();
    m_port = std::move(driver);
    const QString name = ReadPortName(WorkFileName(m_workDir, QStringLiteral("tarvik.ini")));
    m_portName = name;
    m_driver->PortName = name;
    if (name.isEmpty() || !m_driver->Connect())
        queue(SysQueue, "*Cannot open COM PORT " + QueueSafe(ToAnsi(name)) + "|");
}

QString ReadPortName(const QString& iniFile) {
    if (!QFileInfo::exists(iniFile))
        return DefaultPortName();
    // A site may keep the file as a link to a shared one.
    const QByteArray bytes = ReadSmallFile(iniFile, kMaxStartFileBytes, Links::Follow);
    const qsizetype end = bytes.indexOf('\n');
    QByteArray first = end < 0 ? bytes : bytes.left(end);
    while (first.endsWith('\n') || first.endsWith('\r'))
        first.chop(1);
    return QString::fromLocal8Bit(first);
}

void TfrmComms::ComTmrTimer() {
    ComTmr.stop();
    try {
        EngineStep();
    } catch (const std::exception& e) {
        // The tick did not finish: the timer stays stopped until the front starts it again.
        emit errorReport(QString::fromUtf8(e.what())); // IoError texts are UTF-8
        return;
    }
    QCoreApplication::processEvents();
    ComTmr.start();
}

void TfrmComms::queue(ByteString& q, const std::string& message) {
    q += message;
}

void TfrmComms::diagnostic(const std::string& line) {
    // Nobody reads the memo; a silent line must not grow it without end.
    if (Memo1.size() >= kMemoLines)
        Memo1.removeFirst();
    Memo1 << QString::fromLatin1(line);
}

bool TfrmComms::sendFrame(const ByteString& command) {
    return SendFrame(*m_port, BusIndex, command,
                     [this](const std::string& line) { diagnostic(line); });
}

bool TfrmComms::transact(ByteString& io) {
    return Transact(*m_port, BusIndex, io, [this](const std::string& line) { diagnostic(line); });
}

void TfrmComms::EngineStep() {
    saveLoggedPosition();
    TSystemRec& work = *m_work;
    work = m_main;
    WasBusy = Busy;
    Busy = 1;
    watchClock();
    if (work.Online != 0) {
        runTask();
    } else if (BusIndex < 1 || BusIndex > 32) {
        // Nothing selected: nothing to send to.
        if (!m_reportedNoSelection)
            queue(SysQueue, "*No controller selected|");
        m_reportedNoSelection = true;
    } else {
        m_reportedNoSelection = false;
        if (CtrlFound == 0)
            addressBroadcast();
        else
            serialRead();
    }
    m_main = work;
    emit commsBusy(Busy != 0);
    // Logged before any save, so that no stored read index runs ahead of the log.
    if (EventQueue.find('|') != ByteString::npos)
        emit eventLinesQueued();
    if (WasBusy != 0 && Busy == 0)
        SaveSystemFile(m_main, m_workDir);
}

void TfrmComms::addressBroadcast() {
    TSystemRec& work = *m_work;
    const std::uint8_t n = BusIndex;
    BusIndex = kBroadcastIndex;
    const bool acked = sendFrame(AssignAddressCommand(CtrlSerials[n - 1], n));
    BusIndex = n;
    if (acked) {
        emit clearSysLogs();
        queue(SysQueue, "*Controller found ... getting SN...|");
        CtrlFound = 1;
    } else if (work.Retries < kMaxRetries) {
        if (++work.Retries == kMaxRetries)
            queue(SysQueue, "*Controller not found...|");
    }
}

void TfrmComms::serialRead() {
    TSystemRec& work = *m_work;
    ByteString io = ReadSerialCommand();
    if (!transact(io)) {
        if (work.Retries < kMaxRetries && ++work.Retries == kMaxRetries)
            queue(SysQueue, "*Controller not found...|");
        return;
    }
    const auto hi = static_cast<std::uint8_t>(io[5]);
    const auto lo = static_cast<std::uint8_t>(io[6]);
    queue(SysQueue, "*Serial Number discovered:" + HexByteText(hi) + HexByteText(lo) + "|");
    work.Online = 1;
    work.Retries = 0;
    work.Serial = static_cast<std::uint16_t>(hi << 8 | lo);
    const QString fileName = SystemFileName(m_workDir, work.Serial);
    if (QFileInfo::exists(fileName)) {
        queue(SysQueue, "*System file found!|");
        LoadSystemFile(work, fileName);
        m_resumeStoredIndex = true;
        // The controller has just answered: a stored Online 0 would reload the file at every
        // step, a stored count of 8 would never let it be dropped again.
        work.Online = 1;
        work.Retries = 0;
        keepIndexesInRing();
        // A line without a date of its own names today's log file.
        emit eventsRestarted(
            QFileInfo::exists(LogFileName(m_workDir, work.Serial, {}, m_clock.now().date())));
    } else {
        queue(SysQueue, "*System file NOT found!|");
        CreateSystemFile(work, fileName);
    }
    m_knownSerials.insert(work.Serial);
}

bool TfrmComms::SaveEditedRecord() {
    if (!m_knownSerials.contains(m_main.Serial))
        return false;
    TSystemRec stored = m_main;
    stored.Online = 1;
    stored.Retries = 0;
    SaveSystemFile(stored, m_workDir);
    return true;
}

void TfrmComms::watchClock() {
    if (!ClockReadingDue(m_clockWatch, m_clock.monotonicMs()))
        return;
    const ClockDecision d = DecideClockReset(m_clockWatch, ReadClocks(m_clock), DailyClockTime);
    m_clockWatch = d.watch;
    // Offline, the load of the system file that brings the controller back sets its clock.
    if (d.reset == ClockReset::None || m_work->Online == 0)
        return;
    m_work->SetClockPending = 1;
    queue(SysQueue, ClockResetMessage(d.reset));
}

void TfrmComms::EventLinesLogged() {
    m_loggedSaveDue = true;
    saveLoggedPosition();
}

void TfrmComms::saveLoggedPosition() {
    if (!m_loggedSaveDue)
        return;
    const qint64 now = m_clock.monotonicMs();
    if (m_loggedSaveAt && now - *m_loggedSaveAt < kLoggedSaveGapMs)
        return;
    m_loggedSaveDue = false;
    if (m_main.Online == 0)
        return; // going offline saved the read index already
    SaveSystemFile(m_main, m_workDir);
    m_loggedSaveAt = now;
}

void TfrmComms::keepIndexesInRing() {
    TSystemRec& work = *m_work;
    if (work.BufIn >= kEventRingSize) {
        queue(SysQueue, "*BufIn is too big (>3584)|");
        work.BufIn = 0;
    }
    if (work.BufOut >= kEventRingSize) {
        queue(SysQueue, "*BufOut is too big (>3584)|");
        work.BufOut = 0;
    }
}

void TfrmComms::runTask() {
    const TSystemRec& work = *m_work;
    if (work.ReadConfPending != 0)
        ReadConf();
    else if (work.SetConfLoPending != 0)
        SetConfLo();
    else if (work.SetConfHiPending != 0)
        SetConfHi();
    else if (AnyReadPending(work))
        ReadCards();
    else if (AnySendPending(work))
        SendCards();
    else if (work.ReloadConfPending != 0)
        ReloadConf();
    else if (work.SetClockPending != 0)
        SetClock();
    else {
        GetLogEvents();
        Busy = 0;
    }
}

void TfrmComms::taskSucceeded() {
    m_work->Online = 1;
    m_work->Retries = 0;
}

void TfrmComms::taskFailed(ByteString& failureQueue) {
    TSystemRec& work = *m_work;
    if (work.Retries >= kMaxRetries)
        return;
    if (++work.Retries < kMaxRetries)
        return;
    // Going offline: keep every edit and the read position for the rediscovery, which
    // reloads this file. Saved with a fresh count so the reloaded record is not already
    // at its last try.
    TSystemRec keep = work;
    keep.Retries = 0;
    SaveSystemFile(keep, m_workDir);
    CtrlFound = 0;
    queue(failureQueue, "*Controller communication faild:" + QueueSafe(work.Name.str()) + "|");
    work.Online = 0;
}

void TfrmComms::ReadConf() {
    ByteString io = ReadConfCommand();
    if (!transact(io)) {
        taskFailed(SysQueue);
        return;
    }
    const DoorSettings d = ReadDoorSettings(io);
    TSystemRec& work = *m_work;
    work.DUT = d.DUT;
    work.DOT = d.DOT;
    work.AT = d.AT;
    work.ICS = d.ICS;
    work.Options = d.Options;
    work.ReadConfPending = 0;
    taskSucceeded();
}

void TfrmComms::SetConfLo() {
    TSystemRec& work = *m_work;
    ByteString io = SetConfLoCommand(work.DUT, work.DOT, work.AT, work.ICS);
    if (!transact(io)) {
        taskFailed(SysQueue);
        return;
    }
    work.SetConfLoPending = 0;
    work.ReloadConfPending = 1;
    taskSucceeded();
}

void TfrmComms::SetConfHi() {
    TSystemRec& work = *m_work;
    ByteString io = SetConfHiCommand(work.Options);
    if (!transact(io)) {
        taskFailed(SysQueue);
        return;
    }
    work.SetConfHiPending = 0;
    work.ReloadConfPending = 1;
    taskSucceeded();
}

void TfrmComms::ReadCards() {
    TSystemRec& work = *m_work;
    int i = 0;
    while (work.Users[i].ReadPending == 0)
        ++i;
    TUserRec& user = work.Users[i];
    ByteString io = ReadCardsCommand(i);
    if (!transact(io)) {
        queue(EventQueue, "* Read user " + QueueSafe(user.Name.str()) + " FAILED|");
        taskFailed(EventQueue);
        return;
    }
    user.Card = ReadCardValue(io);
    // The label looks the card up in the record as it stood before this step.
    const std::string label =
        (user.Card & 1u) != 0
            ? CardLabel(m_main, static_cast<std::uint8_t>(io[5]), static_cast<std::uint8_t>(io[6]),
                        static_cast<std::uint8_t>(io[7]))
            : std::string("empty");
    emit statusText(FromAnsi("Read user " + user.Name.str() + ",card " + label + " succesfully|"));
    user.ReadPending = 0;
    taskSucceeded();
}

void TfrmComms::SendCards() {
    TSystemRec& work = *m_work;
    int i = 0;
    while (work.Users[i].SendPending == 0)
        ++i;
    TUserRec& user = work.Users[i];
    ByteString io = SendCardsCommand(i, user.Card);
    const std::string card = CardToText(user.Card);
    if (!transact(io)) {
        queue(EventQueue,
              "* Program card #" + card + " on ctrl " + QueueSafe(work.Name.str()) + " failed|");
        taskFailed(EventQueue);
        return;
    }
    emit statusText(
        FromAnsi("Program card #" + card + " on ctrl " + work.Name.str() + " succesfully|"));
    user.SendPending = 0;
    taskSucceeded();
}

void TfrmComms::ReloadConf() {
    ByteString io = ReloadConfCommand();
    if (!transact(io)) {
        taskFailed(SysQueue);
        return;
    }
    m_work->ReloadConfPending = 0;
    taskSucceeded();
}

void TfrmComms::SetClock() {
    if (!sendFrame(BuildClockCommand(m_clock.now()))) {
        taskFailed(SysQueue);
        return;
    }
    m_work->SetClockPending = 0;
    taskSucceeded();
    queue(SysQueue, "*Data set|");
}

void TfrmComms::GetLogEvents() {
    TSystemRec& work = *m_work;
    const auto pointersText = [&work] {
        return QStringLiteral("In: %1  Out: %2").arg(work.BufIn).arg(work.BufOut);
    };
    emit statusText(pointersText());
    if (work.BufOut != work.BufIn) {
        const std::uint16_t entry = work.BufOut;
        work.BufOut = Advance(work.BufOut);
        ByteString io = GetLogEventsCommand(entry, work.BufIn);
        if (transact(io)) {
            queue(EventQueue, "@" +
                                  QueueSafe(DecodeEvent(io, m_main, m_clock.now().date().year())) +
                                  ", " + QueueSafe(work.Name.str()) + "|");
            taskSucceeded();
            emit statusText(pointersText());
        } else {
            work.BufOut = StepBack(work.BufOut);
            taskFailed(SysQueue);
        }
    }
    if (work.BufIn == work.BufOut) {
        ByteString io = GetBufferPointersCommand();
        if (!transact(io)) {
            taskFailed(SysQueue);
            return;
        }
        const BufferPointers p = ReadBufferPointers(io);
        work.BufIn = p.BufIn;
        work.BufOut =
            m_resumeStoredIndex ? ResumeReadIndex(work.BufOut, p.BufIn, p.BufOut) : p.BufOut;
        m_resumeStoredIndex = false;
        keepIndexesInRing();
        taskSucceeded();
    }
}
