#include "engine/LineSession.h"

#include "data/Ansi.h"
#include "data/IoError.h"
#include "data/SystemFile.h"
#include "engine/frmCommsU.h"
#include "events/PrefixedLines.h"
#include "link/CommPortDriver.h"
#include "link/SharedLine.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <optional>

struct TLineSession::Served {
    int position = -1;
    bool selected = false; // the front's: its messages and restarts are told unprefixed
    std::unique_ptr<TSystemRec> rec = std::make_unique<TSystemRec>();
    std::unique_ptr<TSharedLine> line;
    std::unique_ptr<TfrmComms> comms;
    std::unique_ptr<TPrefixedLines> lines;
    std::unique_ptr<TLogDrain> drain;
    bool saveDue = false; // event lines logged since the record last followed the log
    std::optional<qint64> savedAt;
    std::shared_ptr<const TSystemRec> shown; // rec as the other threads last saw it
};

TLineSession::TLineSession(const IClock& clock, QString workDir, QTime dailyClockTime,
                           QObject* parent)
    : QObject(parent), m_clock(clock), m_workDir(std::move(workDir)),
      m_dailyClockTime(dailyClockTime), m_scheduler(clock), m_edits(*this, clock) {
    m_logTmr.setInterval(kLogTmrInterval);
    connect(&m_logTmr, &QTimer::timeout, this, &TLineSession::DrainAll);
    // With many controllers nearly every fetched event is followed by a synced save of its
    // system file; in the pause it does not hold up the next exchange.
    connect(&m_scheduler, &TLineScheduler::paused, this, &TLineSession::saveDue);
    connect(&m_scheduler, &TLineScheduler::stepped, this, [this](const TfrmComms& comms) {
        Publish(comms);
        // A port lost in that step is told now, not at the next retry.
        if (m_driver != nullptr && !m_portDown && !m_driver->isOpen())
            watchPort();
    });
    connect(&m_saver, &TRecordSaver::failed, this, &TLineSession::errorReport);
    connect(&m_edits, &TEditDesk::errorReport, this, &TLineSession::editError);
    m_portTmr.setInterval(kPortRetryMs);
    connect(&m_portTmr, &QTimer::timeout, this, &TLineSession::watchPort);
}

// The engines go before the port they step on.
TLineSession::~TLineSession() {
    m_saver.Wait();
    m_served.clear();
}

void TLineSession::UsePort(std::unique_ptr<ISerialLine> port) {
    m_port = std::make_unique<TTurnaroundLine>(std::move(port));
    m_port->SetTurnaround(m_turnaround);
}

void TLineSession::SetTurnaround(std::chrono::microseconds t) {
    m_turnaround = t;
    if (m_port)
        m_port->SetTurnaround(t);
}

std::chrono::microseconds TLineSession::Turnaround() const {
    return m_turnaround;
}

void TLineSession::Open() {
    if (m_port)
        return;
    auto driver = std::make_unique<TCommPortDriver>();
    m_driver = driver.get();
    UsePort(std::move(driver));
    // Until the port is open every exchange fails at once, also when tarvik.ini cannot be read.
    const PortOpening opening = OpenPort(*m_driver, m_workDir);
    m_openText = opening.text;
    m_portDown = !opening.open;
}

void TLineSession::tell(const QString& text) {
    if (!m_served.empty())
        m_served.front()->comms->QueueSystemMessage(ToAnsi(text));
}

void TLineSession::watchPort() {
    if (m_driver == nullptr || m_driver->isOpen())
        return;
    // tarvik.ini is read again: the adapter may come back under another device name.
    QString failure;
    try {
        const PortOpening opening = OpenPort(*m_driver, m_workDir);
        failure = opening.text;
        if (opening.open) {
            m_portDown = false;
            tell(QStringLiteral("COM PORT %1 open again").arg(m_driver->PortName));
            // Discovery starts again: the controllers may have lost their bus addresses.
            for (auto& s : m_served) {
                try {
                    settle(*s);
                } catch (const std::exception& e) {
                    emit errorReport(ErrorText(e));
                }
                setPosition(*s, s->position);
            }
            return;
        }
    } catch (const std::exception& e) {
        failure = ErrorText(e);
    }
    if (!m_portDown)
        tell(failure);
    m_portDown = true;
}

void TLineSession::SetControllers(const std::array<std::uint16_t, 32>& serials) {
    m_serials = serials;
    for (auto& s : m_served)
        s->comms->SetCtrlSerials(serials);
    {
        const std::lock_guard lock(m_viewMutex);
        m_viewSerials = serials;
    }
    publishAll();
}

TLineSession::Served& TLineSession::serve(std::unique_ptr<Served> s, IDrainOutput& out) {
    if (!m_port)
        Open();
    Served& served = *s;
    s->line = std::make_unique<TSharedLine>(*m_port);
    s->comms = std::make_unique<TfrmComms>(*s->rec, m_clock, m_workDir);
    s->comms->Serve(*s->line);
    s->comms->SetCtrlSerials(m_serials);
    s->comms->SetDailyClockTime(m_dailyClockTime);
    s->lines = std::make_unique<TPrefixedLines>(out, *s->rec);
    s->lines->OnSysLine = [this, &served](const std::string& line) {
        emit systemLine(serialOf(served), QByteArray::fromStdString(line));
    };
    s->drain = std::make_unique<TLogDrain>(s->comms->EventQueue(), s->comms->SysQueue(), *s->rec,
                                           m_clock, m_workDir, *s->lines);
    s->comms->Store = [this, &served](const TSystemRec& stored, const QString& fileName) {
        storeNow(served, stored, fileName);
    };
    // Lines go to the served controller's folder, whatever serial its record holds meanwhile.
    s->drain->SerialOf = [&served] {
        return served.comms->ServedSerial().value_or(served.rec->Serial);
    };
    if (m_served.empty() && !m_openText.isEmpty())
        s->comms->QueueSystemMessage(ToAnsi(m_openText));
    connect(s->comms.get(), &TfrmComms::errorReport, this, &TLineSession::errorReport);
    connect(s->comms.get(), &TfrmComms::eventsRestarted, this, [this, &served](bool starting) {
        if (served.selected)
            emit selectedRestarted();
        if (starting) {
            served.lines->addEventLine("Starting...");
            emit drained();
        }
    });
    // A fetched event must not wait for the tick: the controller has already let it go.
    connect(s->comms.get(), &TfrmComms::eventLinesQueued, this, [this, &served] { drain(served); });
    connect(s->comms.get(), &TfrmComms::recordLoaded, this,
            [this, &served](std::uint16_t serial) { m_edits.RecordLoaded(*served.comms, serial); });
    connect(s->comms.get(), &TfrmComms::flagsCleared, this,
            [this, &served] { m_edits.FlagsCleared(*served.comms); });
    m_scheduler.Add(*s->comms);
    m_served.push_back(std::move(s));
    publishAll();
    return served;
}

TfrmComms& TLineSession::ServeSelected(IDrainOutput& out) {
    auto s = std::make_unique<Served>();
    s->selected = true;
    Served& served = serve(std::move(s), out);
    // The selected one is first: it tells what the line is doing.
    std::rotate(m_served.begin(), m_served.end() - 1, m_served.end());
    served.comms->SelectBusIndex(0);
    publishAll();
    return *served.comms;
}

void TLineSession::ServeOther(int position, IDrainOutput& out) {
    setPosition(serve(std::make_unique<Served>(), out), position);
}

void TLineSession::setPosition(Served& s, int position) {
    s.position = position;
    if (!s.selected)
        s.lines->SetPrefix(SerialPrefix(m_serials[static_cast<std::size_t>(position)]));
    s.comms->SelectBusIndex(position + 1);
    m_scheduler.Wake(*s.comms);
    publishAll();
}

void TLineSession::Start() {
    m_running = true;
    m_scheduler.Start();
    m_logTmr.start();
    m_portTmr.start();
}

void TLineSession::Pause() {
    m_running = false;
    m_scheduler.Stop();
}

void TLineSession::Stop() {
    m_running = false;
    m_scheduler.Stop();
    m_logTmr.stop();
    m_portTmr.stop();
    m_saver.Wait();
}

TfrmComms& TLineSession::Selected() const {
    return *m_served.front()->comms;
}

int TLineSession::SelectedPosition() const {
    return m_served.front()->position;
}

bool TLineSession::onLine() const {
    return QThread::currentThread() == thread();
}

std::optional<std::uint16_t> TLineSession::SelectedSerial() const {
    std::uint16_t serial = 0;
    if (onLine()) {
        serial = m_served.empty() ? 0 : serialOf(*m_served.front());
    } else {
        const std::lock_guard lock(m_viewMutex);
        serial = m_view.empty() ? 0 : m_view.front().serial;
    }
    return serial != 0 ? std::optional<std::uint16_t>(serial) : std::nullopt;
}

TfrmComms* TLineSession::Engine(int position) const {
    for (const auto& s : m_served)
        if (s->position == position)
            return s->comms.get();
    return nullptr;
}

std::uint16_t TLineSession::serialOf(const Served& s) const {
    const std::uint16_t listed =
        s.position >= 0 ? m_serials[static_cast<std::size_t>(s.position)] : std::uint16_t{0};
    return s.comms->ServedSerial().value_or(listed);
}

std::vector<TLineSession::ServedController> TLineSession::Controllers() const {
    std::vector<ServedController> out;
    const std::lock_guard lock(m_viewMutex);
    for (const auto& c : m_view)
        if (c.position >= 0)
            out.push_back(c);
    return out;
}

bool TLineSession::Loaded(std::uint16_t serial) const {
    if (onLine())
        return LoadedEngine(serial) != nullptr;
    const std::lock_guard lock(m_viewMutex);
    return std::any_of(m_view.begin(), m_view.end(),
                       [serial](const ServedController& c) { return c.loaded == serial; });
}

std::shared_ptr<const TSystemRec> TLineSession::LoadedRecord(std::uint16_t serial) const {
    if (onLine()) {
        const TfrmComms* comms = LoadedEngine(serial);
        return comms ? std::make_shared<const TSystemRec>(comms->MainRec()) : nullptr;
    }
    const std::lock_guard lock(m_viewMutex);
    for (const auto& c : m_view)
        if (c.loaded == serial)
            return c.rec;
    return nullptr;
}

TLineSession::ServedController TLineSession::viewOf(Served& s) {
    // Most steps change nothing of the record: the copy the others hold stays theirs.
    if (!s.shown || std::memcmp(s.shown.get(), s.rec.get(), sizeof(TSystemRec)) != 0)
        s.shown = std::make_shared<const TSystemRec>(*s.rec);
    return {s.position, serialOf(s), s.comms->ServedSerial(), s.comms->CtrlFound() != 0, s.shown};
}

void TLineSession::Publish(const TfrmComms& comms) {
    for (std::size_t i = 0; i < m_served.size(); ++i) {
        if (m_served[i]->comms.get() != &comms)
            continue;
        ServedController v = viewOf(*m_served[i]);
        const std::lock_guard lock(m_viewMutex);
        if (i < m_view.size())
            m_view[i] = std::move(v);
        return;
    }
}

void TLineSession::publishAll() {
    std::vector<ServedController> view;
    for (auto& s : m_served)
        view.push_back(viewOf(*s));
    const std::lock_guard lock(m_viewMutex);
    m_view = std::move(view);
}

TfrmComms* TLineSession::LoadedEngine(std::uint16_t serial) const {
    for (const auto& s : m_served)
        if (s->comms->ServedSerial() == serial)
            return s->comms.get();
    return nullptr;
}

bool TLineSession::Listed(std::uint16_t serial) const {
    const std::lock_guard lock(m_viewMutex);
    return serial != 0 &&
           std::find(m_viewSerials.begin(), m_viewSerials.end(), serial) != m_viewSerials.end();
}

std::array<std::uint16_t, 32> TLineSession::ListedSerials() const {
    const std::lock_guard lock(m_viewMutex);
    return m_viewSerials;
}

void TLineSession::Select(int position) {
    Served& selected = *m_served.front();
    const int before = selected.position;
    // The operator's choice stands whatever a save says; the first failure is told after it.
    std::exception_ptr failed;
    const auto settleTelling = [this, &failed](Served& s) {
        try {
            settle(s);
        } catch (...) {
            if (!failed)
                failed = std::current_exception();
        }
    };
    settleTelling(selected);
    for (auto& s : m_served) {
        if (s.get() == &selected || s->position != position || before < 0)
            continue;
        // The engine that served the chosen controller beside the selected one serves the one
        // left.
        settleTelling(*s);
        setPosition(*s, before);
    }
    setPosition(selected, position);
    if (failed)
        std::rethrow_exception(failed);
}

void TLineSession::SaveSelected() {
    settle(*m_served.front());
}

void TLineSession::settle(Served& s) {
    drain(s);
    s.saveDue = false;
    s.comms->SaveServedRecord();
    Publish(*s.comms);
}

void TLineSession::drain(Served& s) {
    if (s.drain->LogTmrTimer() > 0) {
        s.saveDue = true;
        emit linesLogged(s.drain->SerialOf());
    }
    s.comms->HoldEvents(s.drain->Blocked() ? std::optional<int>(s.drain->Waiting()) : std::nullopt);
    if (const QString outage = s.drain->TakeOutage(); !outage.isEmpty())
        emit drainError(outage);
    emit drained();
}

void TLineSession::DrainAll() {
    for (auto& s : m_served)
        drain(*s);
}

// Every save of a served record comes here, now or on the saver's thread; either way the event
// lines that its read index counts are on disk before it, and no earlier save lands after it.
void TLineSession::storeNow(Served& s, const TSystemRec& stored, const QString& fileName) {
    const TJournalMark mark = m_edits.MarkOf(*s.comms);
    m_saver.Wait();
    s.drain->SyncWritten();
    WriteSystemFile(stored, fileName);
    m_edits.Settle(stored.Serial, mark);
}

void TLineSession::saveLogged(Served& s) {
    if (!s.saveDue)
        return;
    const qint64 at = m_clock.monotonicMs();
    if (s.savedAt && at - *s.savedAt < kLoggedSaveGapMs)
        return;
    s.saveDue = false;
    s.savedAt = at;
    // Offline, going offline has saved the read index already.
    TRecordSaver::Job job;
    if (!s.comms->StoredCopy(*job.rec))
        return;
    saveLater(s, std::move(job));
}

void TLineSession::saveLater(Served& s, TRecordSaver::Job job) {
    job.fileName = SystemFileName(m_workDir, job.rec->Serial);
    job.logs = s.drain->TakeWritten();
    // The kept edits this copy holds leave the journal once it is on disk.
    job.saved = [this, serial = job.rec->Serial, mark = m_edits.MarkOf(*s.comms)] {
        m_edits.Settle(serial, mark);
    };
    m_saver.Save(std::move(job));
}

bool TLineSession::SaveEditedLater(const TfrmComms& comms) {
    for (auto& s : m_served) {
        if (s->comms.get() != &comms)
            continue;
        TRecordSaver::Job job;
        if (!comms.EditedCopy(*job.rec))
            return false;
        saveLater(*s, std::move(job));
        return true;
    }
    return false;
}

void TLineSession::saveDue() {
    for (auto& s : m_served) {
        try {
            saveLogged(*s);
        } catch (const std::exception& e) {
            emit errorReport(ErrorText(e));
        }
    }
}

void TLineSession::SaveAll() {
    std::exception_ptr first;
    for (auto& s : m_served) {
        try {
            settle(*s);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}
