#pragma once

#include <QString>

// The windows are a program of their own: the command line, the logger and --version start
// without loading the window libraries, and hand over to it only when a window is shown.
QString WindowProgramPath();

// Replaces this process with the window program on the same arguments. Returns only when it
// could not be started, with the exit code after the message on stderr.
int ExecWindowProgram(char** argv);
