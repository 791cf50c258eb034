#include "app/HeadlessList.h"

#include "app/PrintLine.h"
#include "data/IoError.h"
#include "data/WorkFiles.h"

#include <cstdio>

int ReadHeadlessList(const CommandLine& cl, CtrlList& list) {
    const QString ctrls = WorkFileName(cl.workDir, QStringLiteral("ctrls.txt"));
    try {
        list = ReadCtrlList(ctrls);
    } catch (const std::exception& e) {
        PrintLine(stderr, ErrorText(e));
        return 1;
    }
    if (list.tooMany) {
        PrintLine(stderr, QString::fromLatin1(kTooManyCtrlsText));
        return 1;
    }
    if (list.entries.isEmpty()) {
        PrintLine(stderr, ctrls + QStringLiteral(": no controller in the list"));
        return 1;
    }
    if (cl.select > list.entries.size()) {
        PrintLine(stderr, QStringLiteral("--select %1: the controller list has %2 entries")
                              .arg(cl.select)
                              .arg(list.entries.size()));
        return 2;
    }
    return 0;
}
