#include "link/LinkLog.h"

#include <QString>

Q_LOGGING_CATEGORY(lcLink, "tarvik.link", QtWarningMsg)

void LinkDiagnostic(const std::string& line) {
    qCInfo(lcLink).noquote() << QString::fromLatin1(line);
}
