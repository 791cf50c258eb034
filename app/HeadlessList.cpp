/*
 * Loads the controller list of the working folder and turns a list that cannot be used into one
 * line on stderr and an exit code. Look at the code before the list: it is already filled when it
 * is found too short for --select.
 */
#include "app/HeadlessList.h"

#include "app/Journal.h"
#include "data/IoError.h"
#include "data/WorkFiles.h"

#include <cstdio>

namespace {

// A start-up fault, as the command line's are told.
void TellStartError(const QString& text) {
    Tell(stderr, Priority::Err, QStringLiteral("tarvik: ") + text);
}

} // namespace

int ReadHeadlessList(const CommandLine& cl, CtrlList& list) {
    const QString ctrls = WorkFileName(cl.workDir, QStringLiteral("ctrls.txt"));
    try {
        list = ReadCtrlList(ctrls);
    } catch (const std::exception& e) {
        TellStartError(ErrorText(e));
        return 1;
    }
    if (list.tooMany) {
        TellStartError(QString::fromLatin1(kTooManyCtrlsText));
        return 1;
    }
    if (list.entries.isEmpty()) {
        TellStartError(ctrls + QStringLiteral(": no controller in the list"));
        return 1;
    }
    // Just the upper end needs a test, as ParseCommandLine gives a headless run a select of at
    // least 1.
    if (cl.select > list.entries.size()) {
        TellStartError(QStringLiteral("--select %1: the controller list has %2 entries")
                           .arg(cl.select)
                           .arg(list.entries.size()));
        return 2;
    }
    return 0;
}
