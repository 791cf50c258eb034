#include "engine/LineServers.h"

#include "data/SystemFile.h"
#include "engine/frmCommsU.h"

#include <stdexcept>

namespace {

constexpr int kLogTmrInterval = 200;

} // namespace

struct TLineServers::Served {
    int position = 0;
    std::unique_ptr<TSystemRec> rec = std::make_unique<TSystemRec>();
    std::unique_ptr<TfrmComms> comms;
    std::unique_ptr<TPrefixedLines> lines;
    std::unique_ptr<TLogDrain> drain;
    bool loggedSaveDue = false; // event lines logged since the record followed the log
};

TLineServers::TLineServers(const IClock& clock, QString workDir, QTime dailyClockTime,
                           IDrainOutput& out, QObject* parent)
    : QObject(parent), m_clock(clock), m_workDir(std::move(workDir)),
      m_dailyClockTime(dailyClockTime), m_out(out), m_scheduler(clock) {
    m_logTmr.setInterval(kLogTmrInterval);
    connect(&m_logTmr, &QTimer::timeout, this, &TLineServers::drainAll);
    // With many controllers nearly every fetched event is followed by a synced save of its
    // system file; in the pause it does not hold up the next exchange.
    connect(&m_scheduler, &TLineScheduler::paused, this, &TLineServers::saveLogged);
}

void TLineServers::Start() {
    m_scheduler.Start();
    m_logTmr.start();
}

void TLineServers::Stop() {
    m_scheduler.Stop();
    m_logTmr.stop();
}

TLineServers::~TLineServers() = default;

void TLineServers::Join(TfrmComms& engine) {
    if (m_line == nullptr)
        m_line = engine.Line();
    m_scheduler.Add(engine);
}

void TLineServers::Serve(int position, const std::array<std::uint16_t, 32>& serials,
                         bool selected) {
    auto s = std::make_unique<Served>();
    s->position = position;
    std::unique_ptr<ISerialLine> line;
    if (m_line != nullptr)
        line = std::make_unique<TSharedLine>(*m_line);
    s->comms = std::make_unique<TfrmComms>(*s->rec, m_clock, m_workDir, std::move(line));
    s->comms->DailyClockTime = m_dailyClockTime;
    s->lines = std::make_unique<TPrefixedLines>(m_out, *s->rec);
    if (!selected)
        s->lines->SetPrefix(SerialPrefix(serials[static_cast<std::size_t>(position)]));
    s->drain = std::make_unique<TLogDrain>(s->comms->EventQueue, s->comms->SysQueue, *s->rec,
                                           m_clock, m_workDir, *s->lines);
    Served& served = *s;
    connect(s->comms.get(), &TfrmComms::errorReport, this, &TLineServers::errorReport);
    connect(s->comms.get(), &TfrmComms::eventsRestarted, this, [&served](bool starting) {
        if (starting)
            served.lines->addEventLine("Starting...");
    });
    // A fetched event must not wait for the tick: the controller has already let it go.
    connect(s->comms.get(), &TfrmComms::eventLinesQueued, this, [this, &served] { drain(served); });
    s->comms->FormCreate();
    if (m_line == nullptr)
        m_line = s->comms->Line();
    s->comms->CtrlSerials = serials;
    s->comms->BusIndex = static_cast<std::uint8_t>(position + 1);
    m_scheduler.Add(*s->comms);
    m_served.push_back(std::move(s));
}

void TLineServers::drain(Served& s) {
    try {
        if (s.drain->LogTmrTimer() > 0)
            s.loggedSaveDue = true;
    } catch (const std::exception& e) {
        emit drainError(QString::fromUtf8(e.what()));
    }
}

void TLineServers::saveLogged() {
    for (auto& s : m_served) {
        if (!s->loggedSaveDue)
            continue;
        s->loggedSaveDue = false;
        try {
            s->comms->EventLinesLogged();
        } catch (const std::exception& e) {
            emit errorReport(QString::fromUtf8(e.what()));
        }
    }
}

void TLineServers::drainAll() {
    for (auto& s : m_served)
        drain(*s);
}

TfrmComms* TLineServers::Engine(int position) const {
    for (const auto& s : m_served)
        if (s->position == position)
            return s->comms.get();
    return nullptr;
}

void TLineServers::Exchange(int position, int instead) {
    for (auto& s : m_served) {
        if (s->position != position)
            continue;
        drain(*s);
        s->loggedSaveDue = false;
        if (s->rec->Online != 0)
            SaveSystemFile(*s->rec, m_workDir);
        s->position = instead;
        s->lines->SetPrefix(SerialPrefix(s->comms->CtrlSerials[static_cast<std::size_t>(instead)]));
        s->comms->CtrlFound = 0;
        s->comms->BusIndex = static_cast<std::uint8_t>(instead + 1);
        s->rec->Online = 0;
        s->rec->Retries = 0;
        m_scheduler.Wake(*s->comms);
        return;
    }
}

void TLineServers::SaveAll() {
    std::exception_ptr first;
    for (const auto& s : m_served) {
        if (s->rec->Online == 0)
            continue;
        try {
            SaveSystemFile(*s->rec, m_workDir);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}
