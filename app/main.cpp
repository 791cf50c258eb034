#include "data/Clock.h"
#include "data/SystemRec.h"
#include "engine/frmCommsU.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

// Until the main window exists: run the engine without windows and print what it queues.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    static TSystemRec mainRec{};
    SystemClock clock;
    TfrmComms comms(mainRec, clock);
    QObject::connect(&comms, &TfrmComms::errorReport, [](const QString& m) {
        std::fprintf(stderr, "%s\n", m.toLocal8Bit().constData());
    });
    comms.FormCreate();
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&comms] {
        for (ByteString* q : {&comms.EventQueue, &comms.SysQueue}) {
            std::fputs(q->c_str(), stdout);
            if (!q->empty())
                std::fputc('\n', stdout);
            q->clear();
        }
        std::fflush(stdout);
    });
    drain.start(200);
    return app.exec();
}
