/*
 * Turns the program's arguments into a CommandLine, or into a printed message and nullopt.
 * SubcommandFirst and WantsCoreApplication look at the raw words and report no mistakes.
 * ParseCommandLine does the checking, in steps that build on each other: missing values, syntax,
 * help and version, stray words, options that exclude each other, then the folder, the clock time
 * and the list position. The first mistake ends it, so one call prints one message.
 */
#include "app/CommandLine.h"

#include "app/Arguments.h"

#include "data/IoError.h"
#include "data/UserWorkDir.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace {

// Keeps the options next to the parser that knows them, so that isSet() and value() are asked with
// the same objects that were added. parser must stay the first member: members are initialised in
// the order of their declaration, and help and version call it while they are built.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    QCommandLineOption headless{QStringLiteral("headless"),
                                QStringLiteral("Run without windows: print the event list and "
                                               "system message lines on stdout until SIGINT or "
                                               "SIGTERM.")};
    QCommandLineOption select{QStringLiteral("select"),
                              QStringLiteral("Serve the controller on line <n> of ctrls.txt "
                                             "(blank lines not counted) without asking; "
                                             "headless default 1."),
                              QStringLiteral("n")};
    QCommandLineOption all{QStringLiteral("all"),
                           QStringLiteral("Serve every controller of ctrls.txt, each on the bus "
                                          "index of its line, logging into Logs/<serial>; "
                                          "--select names the one whose system messages carry "
                                          "no serial-number prefix and that the window's "
                                          "dialogs edit. A controller that is not found is "
                                          "tried again every 5 seconds.")};
    // isSet() stays false when just the default applies, which is how ParseCommandLine tells a
    // given --workdir from none.
    QCommandLineOption workDir{QStringLiteral("workdir"),
                               QStringLiteral("Working folder with tarvik.ini, ctrls.txt, "
                                              "Systems and Logs (default: the current folder)."),
                               QStringLiteral("dir"), QStringLiteral(".")};
    QCommandLineOption userWorkDir{
        QStringLiteral("user-workdir"),
        QStringLiteral("Use the working folder of this user (tarvik under the user's data "
                       "folder), made with an empty Systems folder on first start; the desktop "
                       "menu starts the program so. --workdir wins over it.")};
    // The default goes through the same check as a typed time and then overwrites
    // CommandLine::clockTime, so this text decides the time used without the option.
    QCommandLineOption clockTime{QStringLiteral("clock-time"),
                                 QStringLiteral("Set the controller's clock every day at local "
                                                "time <hh:mm> (default 03:30). It is also set at "
                                                "once when the PC's UTC offset changes or its "
                                                "clock is put right."),
                                 QStringLiteral("hh:mm"), QStringLiteral("03:30")};

    QCommandLineOption mqtt{QStringLiteral("mqtt"),
                            QStringLiteral("Publish every logged event, the controllers' state "
                                           "and system messages to the MQTT broker at <url> "
                                           "(mqtt://host[:port], mqtts:// for TLS); the [mqtt] "
                                           "section of tarvik.conf in the working folder gives "
                                           "the rest (user, password_file, TLS files)."),
                            QStringLiteral("url")};
    QCommandLineOption site{QStringLiteral("site"),
                            QStringLiteral("The site's name in the topics tarvik/<name>/... "
                                           "(default: the host name)."),
                            QStringLiteral("name")};
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("Read the [mqtt] and [journal] settings from <file> "
                                             "instead of tarvik.conf in the working folder; the "
                                             "file must be there."),
                              QStringLiteral("file")};
    QCommandLineOption mqttCommands{
        QStringLiteral("mqtt-commands"),
        QStringLiteral("Take card and setting commands from the broker "
                       "(tarvik/<site>/<serial>/set/..., resend, reload).")};

    QCommandLineOption attach{
        QStringLiteral("attach"),
        QStringLiteral("Open the window on the site's running logger through the MQTT broker "
                       "(--mqtt and --site, or tarvik.conf) instead of the serial port: every "
                       "controller's events, and the users and settings of the one selected "
                       "(--select: its position in the logger's list).")};

    // help and version are registered by their initialisers. Any other option declared above has
    // to be added here too, or parse() refuses it as unknown.
    Parser() {
        // The help puts its usage line directly before this text, so the two "or:" lines continue
        // it.
        parser.setApplicationDescription(QStringLiteral(
            "  or:  tarvik history [options]\n"
            "  or:  tarvik acl [options] export|compare|apply FILE | revoke CARD\n"
            "Administers Tarvik access controllers on one serial line.\n\n"
            "Commands:\n"
            "  history               Search the daily event logs by time, controller, card,\n"
            "                        holder, kind or text, and follow them as they grow (see\n"
            "                        tarvik history --help).\n"
            "  acl                   The site card list: every card with the doors it opens,\n"
            "                        exported, compared and applied as CSV, a card revoked\n"
            "                        everywhere (see tarvik acl --help)."));
        parser.addOption(headless);
        parser.addOption(select);
        parser.addOption(all);
        parser.addOption(workDir);
        parser.addOption(userWorkDir);
        parser.addOption(clockTime);
        parser.addOption(mqtt);
        parser.addOption(site);
        parser.addOption(config);
        parser.addOption(mqttCommands);
        parser.addOption(attach);
    }
};

void PrintError(const QString& text) {
    std::fprintf(stderr, "tarvik: %s\n", text.toLocal8Bit().constData());
}

// The name here hides the two-argument form of Arguments.h from ordinary lookup; the call still
// finds that one through its QString arguments, whose class lives in the global namespace.
void PrintUsageError(const QString& text) {
    PrintUsageError(QStringLiteral("tarvik"), text);
}

} // namespace

QStringList SubcommandFirst(const QStringList& args) {
    const Parser p;
    QStringList valueOptions;
    // These are the options declared with a value name. If one were left out, its value would
    // count as the first plain word: in "--mqtt URL history" the search would stop at URL and
    // history would stay where it is. The list given to MissingValue below has to name the same
    // options.
    for (const QCommandLineOption* o :
         {&p.select, &p.workDir, &p.clockTime, &p.mqtt, &p.site, &p.config})
        valueOptions << o->names();
    return SubcommandFirst(args, valueOptions, {QStringLiteral("history"), QStringLiteral("acl")});
}

// Compares whole words without a parser, so a word in the place of a value counts too: "--select
// --headless" gives true, and ParseCommandLine then reports the missing value.
bool WantsCoreApplication(const QStringList& args) {
    for (const QString& a : args.mid(1)) {
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--headless") || a == QLatin1String("--help") ||
            a == QLatin1String("--help-all") || a == QLatin1String("--version") ||
            a == QLatin1String("-h") || a == QLatin1String("-?") || a == QLatin1String("-v"))
            return true;
    }
    return false;
}

std::optional<CommandLine> ParseCommandLine(const QStringList& args) {
    Parser p;
    if (const QString option =
            MissingValue(args, {p.select, p.workDir, p.clockTime, p.mqtt, p.site, p.config});
        !option.isEmpty()) {
        PrintUsageError(QStringLiteral("Missing value after '%1'.").arg(option));
        return std::nullopt;
    }
    // parse() returns false on a mistake, where process() would print it and end the program
    // itself. The price is that help and version have to be looked for by hand below.
    if (!p.parser.parse(args)) {
        PrintUsageError(p.parser.errorText());
        return std::nullopt;
    }
    // showHelp() and showVersion() end the program and do not return. They come before the checks
    // below, so that "--help" works next to a stray word or a wrong folder.
    if (p.parser.isSet(p.help))
        p.parser.showHelp(0);
    // Only the full processing knows how to list the toolkit's own options too.
    if (p.parser.isSet(QStringLiteral("help-all")))
        p.parser.process(args);
    if (p.parser.isSet(p.version))
        p.parser.showVersion();
    // No plain word has a meaning here, so a mistyped subcommand such as "histori" ends up in this
    // message.
    if (!p.parser.positionalArguments().isEmpty()) {
        PrintUsageError(QStringLiteral("unexpected argument: ") +
                        p.parser.positionalArguments().first());
        return std::nullopt;
    }
    CommandLine cl;
    cl.headless = p.parser.isSet(p.headless);
    cl.all = p.parser.isSet(p.all);
    cl.attach = p.parser.isSet(p.attach);
    // With both --headless and --all given, the message names --headless.
    if (cl.attach && (cl.headless || cl.all)) {
        PrintError(QStringLiteral("--attach opens a window on the logger, which serves the line: "
                                  "it does not go with %1")
                       .arg(cl.headless ? QStringLiteral("--headless") : QStringLiteral("--all")));
        return std::nullopt;
    }
    cl.workDir = p.parser.value(p.workDir);
    // Asks isSet() and not the value, because "--workdir ." must win over --user-workdir although
    // it equals the default. The user's folder is made just when it is going to be used.
    if (p.parser.isSet(p.userWorkDir) && !p.parser.isSet(p.workDir)) {
        try {
            cl.workDir = EnsureUserWorkDir();
        } catch (const IoError& e) {
            PrintError(QString::fromStdString(e.what()));
            return std::nullopt;
        }
    }
    // Tests the folder whichever option it came from; a regular file of that name is refused too.
    if (!QFileInfo(cl.workDir).isDir()) {
        PrintError(QStringLiteral("no such folder: ") + cl.workDir);
        return std::nullopt;
    }
    const QString clockTime = p.parser.value(p.clockTime);
    // The hour may have one digit, the minute needs two: "7:05" and "23:59" match, "7:5" and
    // "24:00" do not. The anchors keep out longer text such as "12:345".
    static const QRegularExpression hhmm(QStringLiteral("^([01]?[0-9]|2[0-3]):([0-5][0-9])$"));
    const QRegularExpressionMatch m = hhmm.match(clockTime);
    if (!m.hasMatch()) {
        PrintError(QStringLiteral("--clock-time takes a local time from 00:00 to 23:59, not '") +
                   clockTime + QStringLiteral("'"));
        return std::nullopt;
    }
    // The pattern has limited both numbers to valid hours and minutes, so the QTime is valid:
    // "7:05" gives QTime(7, 5).
    cl.clockTime = QTime(m.captured(1).toInt(), m.captured(2).toInt());
    // Values are copied just for options that were given; otherwise the fields keep their defaults
    // and leave room for tarvik.conf.
    if (p.parser.isSet(p.mqtt))
        cl.site.url = p.parser.value(p.mqtt);
    if (p.parser.isSet(p.site))
        cl.site.site = p.parser.value(p.site);
    cl.site.commands = p.parser.isSet(p.mqttCommands);
    if (p.parser.isSet(p.config))
        cl.site.config = p.parser.value(p.config);
    if (p.parser.isSet(p.select)) {
        bool ok = false;
        // toInt() gives 0 and clears ok for text that is no number, so "abc" is refused like 0 and
        // 33. Whether the list is long enough is not known yet; ReadHeadlessList checks that for a
        // headless run.
        cl.select = p.parser.value(p.select).toInt(&ok);
        if (!ok || cl.select < 1 || cl.select > 32) {
            PrintError(QStringLiteral("--select takes a list position from 1 to 32"));
            return std::nullopt;
        }
    } else if (cl.headless) {
        // Nobody can be asked without a window, and RunHeadless uses select - 1 as an index, so 0
        // must not reach it. With windows 0 stays and means that the user is asked.
        cl.select = 1;
    }
    return cl;
}
