#include "app/AclCommand.h"
#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/HistoryCommand.h"
#include "app/PrintLine.h"
#include "app/WindowProgram.h"
#include "app/WorkDirLock.h"
#include "data/ProductVersion.h"

#include <QCoreApplication>
#include <QFileInfo>

// The command line, the logger, --help and --version. Everything else is a window: the window
// program takes over this process on the same arguments.
int main(int argc, char** argv) {
    // The usage line and the messages name the program as it is called, not the folder it
    // lies in.
    QByteArray name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit();
    char* const called = argv[0];
    argv[0] = name.data();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    args = SubcommandFirst(args);

    if (IsHistoryCommand(args)) {
        QCoreApplication core(argc, argv);
        return RunHistoryCommand(args);
    }
    if (IsAclCommand(args)) {
        QCoreApplication core(argc, argv);
        return RunAclCommand(args);
    }
    if (!WantsCoreApplication(args)) {
        argv[0] = called;
        return ExecWindowProgram(argv);
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    QCoreApplication::setApplicationVersion(ProductVersionText());
    const auto cl = ParseCommandLine(args);
    if (!cl)
        return 2;
    if (cl->headless) {
        const TWorkDirLock lock(cl->workDir);
        if (!lock.Held()) {
            PrintLine(stderr, QStringLiteral("tarvik: ") + lock.Refusal());
            return 4;
        }
        return RunHeadless(*cl);
    }
    // --help and --version ended in the parse; options without a mode are the windows'.
    argv[0] = called;
    return ExecWindowProgram(argv);
}
