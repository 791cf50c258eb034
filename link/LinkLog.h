#pragma once

#include <QLoggingCategory>

#include <string>

// The link's diagnostics (frames that went wrong and why). Off unless asked for with
// QT_LOGGING_RULES="tarvik.link.info=true"; in the service they go to the journal.
Q_DECLARE_LOGGING_CATEGORY(lcLink)

void LinkDiagnostic(const std::string& line);
