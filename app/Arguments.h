#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

// The command line as people write it: "tarvik --workdir W history --kind door" is
// "tarvik history --workdir W --kind door". Options that take a value are named so that a
// value is not taken for the subcommand.
QStringList SubcommandFirst(const QStringList& args, const QStringList& valueOptions,
                            const QStringList& subcommands);

// The first of the options that takes a value but is followed by another option (or by
// nothing), as "--select --headless": its name, empty when every value is there. The parser
// would take "--headless" for the value.
QString MissingValue(const QStringList& args, const QList<QCommandLineOption>& options);

// A mistake in the command line on stderr, "tarvik: " or "tarvik history: " in front, and
// where the help is.
void PrintUsageError(const QString& command, const QString& text);
