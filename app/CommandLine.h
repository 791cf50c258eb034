#pragma once

#include "engine/ClockReset.h"
#include "net/site/SiteSettings.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

struct CommandLine {
    bool headless = false;
    bool all = false;                      // serve every controller of ctrls.txt
    bool attach = false;                   // the window on the site's logger, through the broker
    int select = 0;                        // list position counted from 1; 0 = ask (windows) or 1
    QString workDir = QStringLiteral("."); // holds tarvik.ini, ctrls.txt, Systems/ and Logs/
    QTime clockTime = kDefaultDailyClockTime; // local time of the daily clock set
    SiteArguments site;                       // the broker, over tarvik.conf
};

// The arguments with a subcommand (history, acl) moved in front of the program's options
// that stand before it, so that those options go to the subcommand.
QStringList SubcommandFirst(const QStringList& args);

// True when the command line asks for help or the version or for the headless mode, so that
// no display is needed: those run with a core application.
bool WantsCoreApplication(const QStringList& args);

// Parses the arguments (the program name first). --help and --version print and end the
// program; an error is printed and gives nullopt.
std::optional<CommandLine> ParseCommandLine(const QStringList& args);
