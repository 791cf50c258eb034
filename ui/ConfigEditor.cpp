/*
 * Builds the command that opens a file in a text editor and launches it. The first element is the
 * program and the rest are its arguments, with the file last.
 */
#include "ui/ConfigEditor.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

QStringList EditorCommand(const QProcessEnvironment& env, const QString& fileName) {
    QStringList command;
#if defined(Q_OS_WIN)
    Q_UNUSED(env);
    command << QStringLiteral("notepad.exe");
#else
    for (const char* name : {"VISUAL", "EDITOR"}) {
        // Splitting honours quotes, so "code --wait" gives a program and one argument. An unset or
        // blank variable gives an empty list and the next one is tried.
        command = QProcess::splitCommand(env.value(QLatin1String(name)));
        if (!command.isEmpty())
            break;
    }
    if (command.isEmpty()) {
#if defined(Q_OS_MACOS)
        command << QStringLiteral("open") << QStringLiteral("-t");
#else
        command << QStringLiteral("xdg-open");
#endif
    }
#endif
    return command << fileName;
}

LaunchResult OpenInEditor(const QString& fileName) {
    QStringList args = EditorCommand(QProcessEnvironment::systemEnvironment(), fileName);
    const QString program = args.takeFirst();
    // A program with a slash is checked as a path; a bare name is searched for in PATH.
    const bool found = program.contains(QLatin1Char('/'))
                           ? QFileInfo(program).isFile() && QFileInfo(program).isExecutable()
                           : !QStandardPaths::findExecutable(program).isEmpty();
    if (!found)
        return {false, ENOENT, program + QStringLiteral(": no such program")};
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    if (!process.startDetached())
        return {false, EACCES, program + QStringLiteral(": ") + process.errorString()};
    return {true, 0, {}};
}
