#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// How a configuration file is opened for editing: Notepad on Windows; elsewhere the program
// in VISUAL or EDITOR when set, else the desktop opener. The file name is appended as an
// argument of its own; no shell is involved.
QStringList EditorCommand(const QProcessEnvironment& env, const QString& fileName);

struct LaunchResult {
    bool started = false;
    int code =
        0; // on failure: ENOENT when the program is not found, EACCES when it would not start
    QString reason; // on failure: the program and why it did not start
};

// Starts the editor detached; the program does not wait for it.
LaunchResult OpenInEditor(const QString& fileName);
