#include "app/HeadlessList.h"

#include "app/Journal.h"
#include "data/IoError.h"
#include "data/WorkFiles.h"

#include <cstdio>

int ReadHeadlessList(const CommandLine& cl, CtrlList& list) {
    const QString ctrls = WorkFileName(cl.workDir, QStringLiteral("ctrls.txt"));
    try {
        list = ReadCtrlList(ctrls);
    } catch (const std::exception& e) {
        Tell(stderr, Priority::Err, ErrorText(e));
        return 1;
    }
    if (list.tooMany) {
        Tell(stderr, Priority::Err, QString::fromLatin1(kTooManyCtrlsText));
        return 1;
    }
    if (list.entries.isEmpty()) {
        Tell(stderr, Priority::Err, ctrls + QStringLiteral(": no controller in the list"));
        return 1;
    }
    if (cl.select > list.entries.size()) {
        Tell(stderr, Priority::Err,
             QStringLiteral("--select %1: the controller list has %2 entries")
                 .arg(cl.select)
                 .arg(list.entries.size()));
        return 2;
    }
    return 0;
}
