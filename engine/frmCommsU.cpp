#include "engine/frmCommsU.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/RecordEdit.h"
#include "data/SystemFile.h"
#include "data/WorkFiles.h"
#include "engine/ReadResume.h"
#include "events/EventDecode.h"
#include "events/LogFile.h"
#include "events/PcMessages.h"
#include "link/CommPortDriver.h"
#include "link/Commands.h"
#include "link/FrameLink.h"
#include "link/LinkLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The line of an engine that has none yet: every exchange fails at once.
class ClosedLine final : public ISerialLine {
public:
    bool isOpen() const override { return false; }
    bool write(const ByteString&) override { return false; }
    std::optional<std::uint8_t> readByte() override { return std::nullopt; }
};

ClosedLine g_closed;

std::uint16_t Advance(std::uint16_t index) {
    return static_cast<std::uint16_t>(index + 1 >= kEventRingSize ? 0 : index + 1);
}

QString HexWordText(std::uint16_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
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

std::string EventNameSafe(std::string name) {
    name = QueueSafe(std::move(name));
    for (std::size_t at = 0; (at = name.find(", ", at)) != std::string::npos; ++at)
        name[at] = '\x82';
    return name;
}

TfrmComms::TfrmComms(TSystemRec& mainRec, const IClock& clock, QString workDir, QObject* parent)
    : QObject(parent), m_main(mainRec), m_clock(clock), m_workDir(std::move(workDir)),
      m_line(&g_closed), m_work(std::make_unique<TSystemRec>()) {}

TfrmComms::~TfrmComms() = default;

void TfrmComms::Serve(ISerialLine& line) {
    m_busIndex = 1;
    m_ctrlFound = 0;
    m_line = &line;
}

PortOpening OpenPort(TCommPortDriver& driver, const QString& workDir) {
    driver.Disconnect();
    const QString ini = WorkFileName(workDir, QStringLiteral("tarvik.ini"));
    // The operator is told the file by its whole name: the working folder may be ".".
    const QString shownIni = QDir::toNativeSeparators(QFileInfo(ini).absoluteFilePath());
    const bool missing = !QFileInfo::exists(ini);
    const QString name = ReadPortName(ini);
    driver.PortName = name;
    if (name.trimmed().isEmpty())
        return {false, QStringLiteral("Cannot open COM PORT: the first line of %1 names no port")
                           .arg(shownIni)};
    if (driver.Connect()) {
        if (missing)
            return {true,
                    QStringLiteral("%1 not found: default COM PORT %2 used").arg(shownIni, name)};
        return {true, {}};
    }
    QString text = QStringLiteral("Cannot open COM PORT ") + name;
    // The driver's reason tells a missing adapter from a port held by another program.
    if (!driver.errorText().isEmpty())
        text += QStringLiteral(" (%1)").arg(driver.errorText());
    if (missing)
        text += QStringLiteral(": %1 not found, the default port was tried").arg(shownIni);
    return {false, text};
}

void TfrmComms::QueueSystemMessage(const std::string& text) {
    queue(m_sysQueue, "*" + QueueSafe(text) + "|");
}

QString ReadPortName(const QString& iniFile) {
    if (!QFileInfo::exists(iniFile))
        return DefaultPortName();
    // A site may keep the file as a link to a shared one.
    const QByteArray bytes = ReadSmallFile(iniFile, kMaxStartFileBytes, Links::Follow);
    const qsizetype end = bytes.indexOf('\n');
    QByteArray first = end < 0 ? bytes : bytes.left(end);
    // As a Windows editor saves it.
    if (first.startsWith(kUtf8ByteOrderMark))
        first.remove(0, 3);
    while (first.endsWith('\n') || first.endsWith('\r'))
        first.chop(1);
    return QString::fromLocal8Bit(first);
}

bool TfrmComms::Step() {
    try {
        EngineStep();
    } catch (const std::exception& e) {
        emit errorReport(ErrorText(e));
        return false;
    }
    return true;
}

void TfrmComms::queue(ByteString& q, const std::string& message) {
    q += message;
}

bool TfrmComms::sendFrame(const ByteString& command) {
    return SendFrame(*m_line, m_busIndex, command, LinkDiagnostic);
}

bool TfrmComms::transact(ByteString& io) {
    return Transact(*m_line, m_busIndex, io, LinkDiagnostic);
}

void TfrmComms::SelectBusIndex(int busIndex) {
    m_busIndex = static_cast<std::uint8_t>(busIndex >= 1 && busIndex <= 32 ? busIndex : 0);
    m_ctrlFound = 0;
    m_servedSerial.reset();
    m_doorEdited = 0;
    // A new search: its "not found" comes after its own eight tries.
    m_main.Online = 0;
    m_main.Retries = 0;
}

void TfrmComms::EngineStep() {
    TSystemRec& work = *m_work;
    work = m_main;
    m_wasBusy = m_busy;
    m_busy = 1;
    m_loadedNow = false;
    m_clearedNow = false;
    watchClock();
    if (work.Online != 0) {
        runTask();
    } else if (m_busIndex < 1 || m_busIndex > 32) {
        // Nothing selected: nothing to send to.
        if (!m_reportedNoSelection)
            queue(m_sysQueue, "*No controller selected|");
        m_reportedNoSelection = true;
    } else {
        m_reportedNoSelection = false;
        if (m_ctrlFound == 0)
            addressBroadcast();
        else
            serialRead();
    }
    m_main = work;
    if (m_loadedNow)
        emit recordLoaded(*m_servedSerial);
    if (m_clearedNow)
        emit flagsCleared();
    emit commsBusy(m_busy != 0);
    // Logged before any save, so that no stored read index runs ahead of the log.
    if (m_eventQueue.find('|') != ByteString::npos)
        emit eventLinesQueued();
    if (m_wasBusy != 0 && m_busy == 0)
        SaveServedRecord();
}

bool TfrmComms::WorkWaiting() const {
    const TSystemRec& r = m_main;
    if (r.Online == 0)
        return m_ctrlFound != 0 && m_busIndex >= 1 && m_busIndex <= 32;
    return r.ReadConfPending != 0 || r.SetConfLoPending != 0 || r.SetConfHiPending != 0 ||
           AnyReadPending(r) || AnySendPending(r) || r.ReloadConfPending != 0 ||
           r.SetClockPending != 0 || (!m_unlogged && r.BufOut != r.BufIn);
}

void TfrmComms::storedForm(TSystemRec& stored, std::uint16_t serial) const {
    stored.Serial = serial;
    for (int i = 0; m_unlogged && i < *m_unlogged; ++i)
        stored.BufOut = StepBack(stored.BufOut);
}

bool TfrmComms::StoredCopy(TSystemRec& out) const {
    if (m_main.Online == 0 || !m_servedSerial)
        return false;
    out = m_main;
    storedForm(out, *m_servedSerial);
    return true;
}

void TfrmComms::SaveServedRecord() {
    if (m_main.Online != 0 && m_servedSerial)
        saveAs(m_main, *m_servedSerial);
}

void TfrmComms::saveAs(const TSystemRec& rec, std::uint16_t serial) {
    // The file and its stored serial are the controller's that discovery read, whatever the
    // record says.
    TSystemRec stored = rec;
    storedForm(stored, serial);
    store(stored);
}

void TfrmComms::store(const TSystemRec& stored) {
    const QString fileName = SystemFileName(m_workDir, stored.Serial);
    if (Store)
        Store(stored, fileName);
    else
        WriteSystemFile(stored, fileName);
}

void TfrmComms::addressBroadcast() {
    TSystemRec& work = *m_work;
    const std::uint8_t n = m_busIndex;
    m_busIndex = kBroadcastIndex;
    const bool acked = sendFrame(AssignAddressCommand(m_ctrlSerials[n - 1], n));
    m_busIndex = n;
    if (acked) {
        emit clearSysLogs();
        queue(m_sysQueue, "*Controller found ... getting SN...|");
        m_ctrlFound = 1;
    } else if (work.Retries < kMaxRetries) {
        if (++work.Retries == kMaxRetries)
            queue(m_sysQueue, "*Controller not found...|");
    }
}

void TfrmComms::serialRead() {
    TSystemRec& work = *m_work;
    ByteString io = ReadSerialCommand();
    if (!transact(io)) {
        if (work.Retries < kMaxRetries && ++work.Retries == kMaxRetries)
            queue(m_sysQueue, "*Controller not found...|");
        return;
    }
    const auto hi = static_cast<std::uint8_t>(io[5]);
    const auto lo = static_cast<std::uint8_t>(io[6]);
    queue(m_sysQueue, "*Serial Number discovered:" + HexByteText(hi) + HexByteText(lo) + "|");
    work.Online = 1;
    work.Retries = 0;
    const auto serial = static_cast<std::uint16_t>(hi << 8 | lo);
    work.Serial = serial;
    const QString fileName = SystemFileName(m_workDir, serial);
    if (QFileInfo::exists(fileName)) {
        queue(m_sysQueue, "*System file found!|");
        LoadSystemFile(work, fileName);
        m_resumeStoredIndex = true;
        // The controller has just answered: a stored Online 0 would reload the file at every
        // step, a stored count of 8 would never let it be dropped again.
        work.Online = 1;
        work.Retries = 0;
        if (work.Serial != serial)
            takeCopiedFile(fileName, serial);
        keepIndexesInRing();
        // A line without a date of its own names today's log file.
        emit eventsRestarted(
            QFileInfo::exists(LogFileName(m_workDir, serial, {}, m_clock.now().date())));
    } else {
        queue(m_sysQueue, "*System file NOT found!|");
        // Nothing of the controller served before: its cards, door values and texts are not
        // this one's.
        work = TSystemRec{};
        work.Online = 1;
        work.Serial = serial;
        CreateSystemFile(work, fileName);
    }
    m_servedSerial = serial;
    m_doorEdited = 0;
    m_loadedNow = true;
}

void TfrmComms::takeCopiedFile(const QString& fileName, std::uint16_t serial) {
    // A file copied from another controller's (to give a new door the same cards): its cards
    // and settings serve this one, but its read position is the other ring's, and its serial
    // must never send a save or a log line to the other controller's files.
    TSystemRec& work = *m_work;
    queue(m_sysQueue,
          "*" +
              QueueSafe(ToAnsi(QStringLiteral("%1 holds controller %2; taken for %3")
                                   .arg(fileName, HexWordText(work.Serial), HexWordText(serial)))) +
              "|");
    work.Serial = serial;
    work.BufIn = 0;
    work.BufOut = 0;
    m_resumeStoredIndex = false;
}

bool TfrmComms::SaveEditedRecord() {
    TSystemRec stored;
    if (!EditedCopy(stored))
        return false;
    store(stored);
    return true;
}

bool TfrmComms::EditedCopy(TSystemRec& out) const {
    if (!m_servedSerial)
        return false;
    out = m_main;
    out.Online = 1;
    out.Retries = 0;
    storedForm(out, *m_servedSerial);
    return true;
}

void TfrmComms::watchClock() {
    if (!ClockReadingDue(m_clockWatch, m_clock.monotonicMs()))
        return;
    const ClockDecision d = DecideClockReset(m_clockWatch, ReadClocks(m_clock), m_dailyClockTime);
    m_clockWatch = d.watch;
    // Offline, the load of the system file that brings the controller back sets its clock.
    if (d.reset == ClockReset::None || m_work->Online == 0)
        return;
    m_work->SetClockPending = 1;
    queue(m_sysQueue, ClockResetMessage(d.reset));
}

void TfrmComms::keepIndexesInRing() {
    TSystemRec& work = *m_work;
    if (work.BufIn >= kEventRingSize) {
        queue(m_sysQueue, "*BufIn is too big (>3584)|");
        work.BufIn = 0;
    }
    if (work.BufOut >= kEventRingSize) {
        queue(m_sysQueue, "*BufOut is too big (>3584)|");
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
        if (!m_unlogged)
            GetLogEvents();
        m_busy = 0;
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
    if (keep.Online != 0 && m_servedSerial)
        saveAs(keep, *m_servedSerial);
    m_ctrlFound = 0;
    queue(failureQueue, "*Controller communication faild:" + QueueSafe(work.Name.str()) + "|");
    work.Online = 0;
}

void TfrmComms::ReadConf() {
    ByteString io = ReadConfCommand();
    if (!transact(io)) {
        taskFailed(m_sysQueue);
        return;
    }
    const DoorSettings d = ReadDoorSettings(io);
    TSystemRec& work = *m_work;
    // A value edited while this read was pending is kept and sent. Without a mark (a record
    // stored with both flags set), a pending send keeps its whole group.
    const auto take = [this](std::uint8_t& field, std::uint8_t value, DoorValue bit, bool sending) {
        if (m_doorEdited != 0 ? (m_doorEdited & bit) == 0 : !sending)
            field = value;
    };
    take(work.DUT, d.DUT, kDoorDUT, work.SetConfLoPending != 0);
    take(work.DOT, d.DOT, kDoorDOT, work.SetConfLoPending != 0);
    take(work.AT, d.AT, kDoorAT, work.SetConfLoPending != 0);
    take(work.ICS, d.ICS, kDoorICS, work.SetConfLoPending != 0);
    take(work.Options, d.Options, kDoorOptions, work.SetConfHiPending != 0);
    m_doorEdited = 0;
    work.ReadConfPending = 0;
    m_clearedNow = true;
    taskSucceeded();
}

void TfrmComms::SetConfLo() {
    TSystemRec& work = *m_work;
    ByteString io = SetConfLoCommand(work.DUT, work.DOT, work.AT, work.ICS);
    if (!transact(io)) {
        taskFailed(m_sysQueue);
        return;
    }
    work.SetConfLoPending = 0;
    m_clearedNow = true;
    work.ReloadConfPending = 1;
    taskSucceeded();
}

void TfrmComms::SetConfHi() {
    TSystemRec& work = *m_work;
    ByteString io = SetConfHiCommand(work.Options);
    if (!transact(io)) {
        taskFailed(m_sysQueue);
        return;
    }
    work.SetConfHiPending = 0;
    m_clearedNow = true;
    work.ReloadConfPending = 1;
    taskSucceeded();
}

void TfrmComms::ReadCards() {
    TSystemRec& work = *m_work;
    int i = 0;
    for (; i < kUserCount; ++i) {
        TUserRec& u = work.Users[i];
        if (u.ReadPending == 0)
            continue;
        if (u.SendPending == 0)
            break;
        // A card given while its read was pending beats the read: the read would put the
        // controller's old card over it and send that back.
        u.ReadPending = 0;
        m_clearedNow = true;
    }
    if (i == kUserCount)
        return; // every read left was under a send: the sends go next
    TUserRec& user = work.Users[i];
    ByteString io = ReadCardsCommand(i);
    if (!transact(io)) {
        queue(m_eventQueue, "* " + std::string(kReadUserText) + QueueSafe(user.Name.str()) +
                                std::string(kReadFailedText) + "|");
        taskFailed(m_eventQueue);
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
    m_clearedNow = true;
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
        queue(m_eventQueue, "* " + std::string(kProgramCardText) + card + std::string(kOnCtrlText) +
                                QueueSafe(work.Name.str()) + " failed|");
        taskFailed(m_eventQueue);
        return;
    }
    emit statusText(FromAnsi(std::string(kProgramCardText) + card + std::string(kOnCtrlText) +
                             work.Name.str() + " succesfully|"));
    user.SendPending = 0;
    m_clearedNow = true;
    taskSucceeded();
}

void TfrmComms::ReloadConf() {
    ByteString io = ReloadConfCommand();
    if (!transact(io)) {
        taskFailed(m_sysQueue);
        return;
    }
    m_work->ReloadConfPending = 0;
    m_clearedNow = true;
    taskSucceeded();
}

void TfrmComms::SetClock() {
    if (!sendFrame(BuildClockCommand(m_clock.now()))) {
        taskFailed(m_sysQueue);
        return;
    }
    m_work->SetClockPending = 0;
    taskSucceeded();
    queue(m_sysQueue, "*Data set|");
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
            queue(m_eventQueue,
                  "@" + QueueSafe(DecodeEvent(io, m_main, m_clock.now().date().year())) + ", " +
                      EventNameSafe(work.Name.str()) + "|");
            taskSucceeded();
            emit statusText(pointersText());
        } else {
            work.BufOut = StepBack(work.BufOut);
            taskFailed(m_sysQueue);
        }
    }
    if (work.BufIn == work.BufOut) {
        ByteString io = GetBufferPointersCommand();
        if (!transact(io)) {
            taskFailed(m_sysQueue);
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
