#include "app/HeadlessAll.h"

#include "app/HeadlessList.h"
#include "app/PrintLine.h"
#include "app/StopSignals.h"
#include "data/Ansi.h"
#include "data/SystemFile.h"
#include "engine/LineScheduler.h"
#include "engine/frmCommsU.h"
#include "events/LogDrain.h"
#include "ui/CtrlList.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

constexpr int kLogTmrInterval = 200;

class TServedLines final : public IDrainOutput {
public:
    TServedLines(const TSystemRec& rec, QString prefix) : m_rec(rec), m_prefix(std::move(prefix)) {}
    void addEventLine(const std::string& line) override {
        // A fetched event ends with the controller's name already.
        const std::string name = ", " + m_rec.Name.str();
        const bool named = line.size() >= name.size() &&
                           line.compare(line.size() - name.size(), name.size(), name) == 0;
        PrintLine(stdout, (named ? QString() : m_prefix) + FromAnsi(line));
    }
    void addSysLine(const std::string& line) override {
        PrintLine(stdout, m_prefix + FromAnsi(line));
    }

private:
    const TSystemRec& m_rec;
    QString m_prefix;
};

struct TServed {
    std::unique_ptr<TSystemRec> rec = std::make_unique<TSystemRec>();
    std::unique_ptr<TfrmComms> comms;
    std::unique_ptr<TServedLines> lines;
    std::unique_ptr<TLogDrain> drain;
};

} // namespace

int RunHeadlessAll(const CommandLine& cl) {
    CtrlList list;
    if (const int code = ReadHeadlessList(cl, list); code != 0)
        return code;

    SystemClock clock;
    TLineScheduler scheduler(clock);
    std::vector<TServed> served(static_cast<std::size_t>(list.entries.size()));
    for (std::size_t i = 0; i < served.size(); ++i) {
        TServed& s = served[i];
        // The first engine opens the port named in tarvik.ini; the others share it.
        std::unique_ptr<ISerialLine> line;
        if (i > 0 && served[0].comms->Line())
            line = std::make_unique<TSharedLine>(*served[0].comms->Line());
        s.comms = std::make_unique<TfrmComms>(*s.rec, clock, cl.workDir, std::move(line));
        s.comms->DailyClockTime = cl.clockTime;
        const bool selected = static_cast<int>(i) + 1 == cl.select;
        s.lines = std::make_unique<TServedLines>(
            *s.rec, selected ? QString() : QString::asprintf("%04X: ", list.serials[i]));
        s.drain = std::make_unique<TLogDrain>(s.comms->EventQueue, s.comms->SysQueue, *s.rec, clock,
                                              cl.workDir, *s.lines);
        QObject::connect(s.comms.get(), &TfrmComms::errorReport, [](const QString& message) {
            PrintLine(stderr, message);
            QCoreApplication::exit(1);
        });
        QObject::connect(s.comms.get(), &TfrmComms::eventsRestarted,
                         [lines = s.lines.get()](bool starting) {
                             if (starting)
                                 lines->addEventLine("Starting...");
                         });
        try {
            s.comms->FormCreate();
        } catch (const std::exception& e) {
            PrintLine(stderr, QString::fromUtf8(e.what())); // tarvik.ini cannot be read
            return 1;
        }
        s.comms->CtrlSerials = list.serials;
        s.comms->BusIndex = static_cast<std::uint8_t>(i + 1);
        scheduler.Add(*s.comms);
    }
    scheduler.Start();

    // As with one controller: a step that queued event lines drains at once, and the system
    // file follows what was logged.
    const auto drainNow = [](TServed& s) {
        try {
            if (s.drain->LogTmrTimer() == 0)
                return;
        } catch (const std::exception& e) {
            PrintLine(stderr, QString::fromUtf8(e.what()));
            return;
        }
        try {
            s.comms->EventLinesLogged();
        } catch (const std::exception& e) {
            emit s.comms->errorReport(QString::fromUtf8(e.what()));
        }
    };
    for (TServed& s : served)
        QObject::connect(s.comms.get(), &TfrmComms::eventLinesQueued,
                         [&drainNow, &s] { drainNow(s); });
    QTimer logTmr;
    logTmr.setInterval(kLogTmrInterval);
    QObject::connect(&logTmr, &QTimer::timeout, [&served, &drainNow] {
        for (TServed& s : served)
            drainNow(s);
    });
    logTmr.start();

    TStopSignals stop;
    QObject::connect(&stop, &TStopSignals::stopRequested, [&served, &scheduler, &cl] {
        scheduler.Stop();
        int code = 0;
        // Only records of controllers that were found hold anything to keep.
        for (const TServed& s : served) {
            if (s.rec->Online == 0)
                continue;
            try {
                SaveSystemFile(*s.rec, cl.workDir);
            } catch (const std::exception& e) {
                PrintLine(stderr, QString::fromUtf8(e.what()));
                code = 1;
            }
        }
        QCoreApplication::exit(code);
    });
    return QCoreApplication::exec();
}
