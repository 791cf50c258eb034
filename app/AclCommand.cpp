/*
 * Parses and checks the whole "acl" command line before anything is opened, then takes one of two
 * paths. With --mqtt the checked values go to RunRemoteAcl and its result is the exit code.
 * Otherwise the work is done here on the folder: take its lock, read ctrls.txt, read the records
 * through a local session's edit desk, build a TDoorCompare per door, print it, and for apply and
 * revoke pass the doors to Hand. Both paths judge and print doors with the helpers of AclPrint,
 * and file errors raised on the folder path end in one catch.
 */
#include "app/AclCommand.h"

#include "app/AclPrint.h"
#include "app/AclRemote.h"
#include "app/Arguments.h"
#include "app/PrintLine.h"
#include "app/WorkDirLock.h"
#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/Clock.h"
#include "data/CtrlList.h"
#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/ReplaceFile.h"
#include "data/SiteCards.h"
#include "data/SystemFile.h"
#include "data/WorkFiles.h"
#include "engine/ClockReset.h"
#include "engine/EditDesk.h"
#include "engine/LineSession.h"
#include "engine/SiteRecords.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

// The same codes the path through the logger returns. kAclNotReached has no short name here
// because work on the folder needs no broker.
constexpr int kDone = kAclDone;
constexpr int kLeft = kAclLeft;
constexpr int kBadInput = kAclBadInput;
constexpr int kFileError = kAclFileError;
constexpr int kFolderUsed = kAclFolderUsed;

// Hands every door's edit to the edit door; one outcome per door. With no program serving the
// folder the edits wait in Systems/<serial>.edits, and the program that next serves the
// controller applies and sends them.
bool Hand(TEditDesk& desk, const std::vector<TDoorCompare>& doors) {
    // Turns false at the first refused or failed door and stays so. The loop still goes on: each
    // door's edit stands alone, and nothing handed over earlier is taken back here.
    bool kept = true;
    for (const TDoorCompare& d : doors) {
        if (!d.Differs())
            continue;
        // Kept already (the record's marks, or an edit waiting): with no program to answer
        // taken, another edit would only say so again.
        if (d.OnlyUnsent()) {
            Print(DoorName(d) + QStringLiteral(": %1 not sent yet, kept for the program that next "
                                               "serves it")
                                    .arg(d.Unsent.size()));
            continue;
        }
        // One call carries the door's whole edit, so a door gets a single state and a single
        // outcome line however many positions it changes.
        const TEditAnswer a = desk.Edit(d.Serial, d.Edit);
        QString outcome;
        switch (a.State) {
        // Waiting counts as success: the edit is on disk and needs nothing more from this run. It
        // is the usual answer here, since the session serves no controller.
        case EditState::Waiting:
            outcome = QStringLiteral("kept, to be sent when the program next serves it");
            break;
        case EditState::Accepted:
        case EditState::Taken:
            outcome = QStringLiteral("accepted");
            break;
        case EditState::Refused:
        case EditState::Failed:
            // The caller turns this into exit code 1, even when every other door's edit was
            // accepted.
            kept = false;
            outcome = (a.State == EditState::Refused ? QStringLiteral("refused: ")
                                                     : QStringLiteral("failed: ")) +
                      a.Reason;
            break;
        }
        Print(DoorName(d) + QStringLiteral(": ") + outcome);
    }
    return kept;
}

// Doors that give no cards, or only part of them, are named on stderr, so with "-" as the file the
// CSV on stdout has no messages mixed in. They do not change the exit code: an incomplete export
// still returns kDone. A failed write leaves as an exception for RunAclCommand to catch.
int Export(const TSiteRecords& site, const QString& fileName) {
    for (const TDoorRecord& d : site.Doors) {
        // Must be tested first, because AnyReadPending takes the record by dereferencing this
        // pointer.
        if (d.Rec == nullptr)
            PrintError(SerialText(d.Serial) + QStringLiteral(": no system file, no cards"));
        else if (AnyReadPending(*d.Rec))
            PrintError(SerialText(d.Serial) +
                       QStringLiteral(": positions not read yet are left out"));
    }
    WriteList(SiteCardsOf(site.Doors), fileName);
    return kDone;
}

} // namespace

// The size is tested before args[1] is touched, so a call with only the program name gives false.
// The match is exact and case-sensitive.
bool IsAclCommand(const QStringList& args) {
    return args.size() > 1 && args[1] == QLatin1String("acl");
}

// Call only when IsAclCommand(args) is true: args[0] and args[1] are used below without another
// check. Returns the process exit code.
int RunAclCommand(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The site card list: every card once, with its holder's texts and a column per\n"
        "controller of ctrls.txt (\"Y\" where the card opens that door), as CSV in the users\n"
        "CSV's ways (\";\", Windows-1252, CR LF).\n\n"
        "  export FILE   Writes the list the system files hold (FILE - for stdout).\n"
        "  compare FILE  Prints per controller what the list would change: cards to add (at\n"
        "                the lowest free position), to remove, texts to change, and cards for\n"
        "                which no position is free.\n"
        "  apply FILE    Makes those changes: each controller's share waits in\n"
        "                Systems/<serial>.edits and is sent when the program next serves it.\n"
        "  revoke CARD   Removes one card (FF:NNNNN) from every controller the same way.\n\n"
        "Works on the working folder while no other program does (apply and revoke refuse\n"
        "then), or with --mqtt and --site through the site's running logger; apply and\n"
        "revoke then print each controller's outcome and wait until it holds its share\n"
        "(\"taken\"). Exit code 0 when nothing is left to change or all was kept, 1 when\n"
        "compare finds changes or apply and revoke left some (no free position, not read yet,\n"
        "not taken in time), 2 for a bad option, card or list, 3 when a file cannot be read or\n"
        "written, 4 when another program works the folder, 5 when the broker cannot be\n"
        "reached or refuses the connection, or no logger serves the site (told within a few\n"
        "seconds).\n\n"
        "With --follow, apply and revoke go on once every share is taken until the records\n"
        "the logger retains show no write left for any door named, printing to stderr every\n"
        "few seconds the writes sent of all and the time left, in all and per door still\n"
        "working (from the rate seen since the start); --timeout then bounds the wait for the\n"
        "next write done. They exit with 1, naming the doors, when a door's controller or its\n"
        "logger goes offline or no write is done in time."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption workDir(
        QStringLiteral("workdir"),
        QStringLiteral("Working folder with ctrls.txt and Systems (default: the current folder)."),
        QStringLiteral("dir"));
    parser.addOption(workDir);
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("Through the site's running logger on this broker (mqtt://host[:port], "
                       "mqtts:// for TLS; tarvik.conf's [mqtt] gives the account) instead of "
                       "the working folder."),
        QStringLiteral("url"));
    const QCommandLineOption siteName(QStringLiteral("site"),
                                      QStringLiteral("The site's name on the broker."),
                                      QStringLiteral("name"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral(
            "With --mqtt: how long to wait, once the site's logger is there, for "
            "its answers and for every controller to hold its share; with --follow, for each next "
            "write done (default 60)."),
        QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption follow(
        QStringLiteral("follow"),
        QStringLiteral("With --mqtt, apply and revoke: wait until the controllers hold every "
                       "write, with the progress and the time left on stderr."));
    parser.addOption(mqtt);
    parser.addOption(siteName);
    parser.addOption(timeout);
    parser.addOption(follow);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("export, compare, apply or revoke"));
    parser.addPositionalArgument(QStringLiteral("argument"), QStringLiteral("FILE or CARD"));

    // The parser skips the program name and would count "acl" as a positional word. With it
    // removed, "tarvik acl compare a.csv" leaves exactly the words "compare" and "a.csv".
    QStringList rest = args;
    rest.removeAt(1);
    const QString usageOf = QStringLiteral("tarvik acl");
    // The braces name each option that takes a value; a new one must be added here as well as to
    // the parser. The flags --follow and --help take none and stay out.
    if (const QString option = MissingValue(rest, {workDir, mqtt, siteName, timeout});
        !option.isEmpty()) {
        PrintUsageError(usageOf, QStringLiteral("Missing value after '%1'.").arg(option));
        return kBadInput;
    }
    // parse() only reports failure, where process() would print and exit by itself. That keeps the
    // message form and exit code 2 in our hands, but it also means help has to be handled below.
    if (!parser.parse(rest)) {
        PrintUsageError(usageOf, parser.errorText());
        return kBadInput;
    }
    // Comes before the words are counted, so that "acl --help" works without a command.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        QString usage = parser.helpText();
        // Replaces just the first line of Qt's text: the index of the first line break is also the
        // number of characters before it, so the break itself stays.
        usage.replace(0, usage.indexOf('\n'),
                      QStringLiteral("Usage: ") + QFileInfo(args[0]).fileName() +
                          QStringLiteral(" acl [--workdir dir | --mqtt url --site name "
                                         "[--follow]] export|compare|apply FILE | revoke CARD"));
        std::fputs(usage.toLocal8Bit().constData(), stdout);
        return kDone;
    }
    const QStringList words = parser.positionalArguments();
    static const QStringList kCommands{"export", "compare", "apply", "revoke"};
    // Exactly two words, for every command. A lone "-" counts as a word for Qt, not as an option,
    // so "export -" passes.
    if (words.size() != 2 || !kCommands.contains(words[0])) {
        PrintUsageError(usageOf,
                        QStringLiteral("export, compare or apply FILE, or revoke CARD, is needed"));
        return kBadInput;
    }
    const QString command = words[0];
    const QString dir = parser.isSet(workDir) ? parser.value(workDir) : QStringLiteral(".");
    // Checked for --mqtt too, because the site settings are read from this folder.
    if (!QFileInfo(dir).isDir()) {
        PrintError(QStringLiteral("--workdir '%1': no such folder").arg(dir));
        return kBadInput;
    }
    if (parser.isSet(follow) && (!parser.isSet(mqtt) || (command != QLatin1String("apply") &&
                                                         command != QLatin1String("revoke")))) {
        PrintUsageError(usageOf, QStringLiteral("--follow is for apply and revoke with --mqtt"));
        return kBadInput;
    }
    // Stays 0 for every command but revoke, where it is passed along unused. That is why a card
    // that parses to 0 is refused below.
    std::uint32_t revoked = 0;
    if (command == QLatin1String("revoke")) {
        // Done before the paths part, so a mistyped card ends the run before a lock is taken or a
        // broker contacted.
        const auto card = CardFromField(ToAnsi(words[1]));
        if (!card || *card == 0) {
            PrintError(QStringLiteral("'%1' is not a card (FF:NNNNN)").arg(words[1]));
            return kBadInput;
        }
        revoked = *card;
    }

    // This branch returns before the folder lock below, so it can run while a logger holds the
    // folder.
    if (parser.isSet(mqtt)) {
        bool ok = false;
        const double seconds = parser.value(timeout).toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 24 * 3600) {
            PrintError(QStringLiteral("--timeout '%1': not a number of seconds")
                           .arg(parser.value(timeout)));
            return kBadInput;
        }
        SiteArguments site;
        site.url = parser.value(mqtt);
        if (parser.isSet(siteName))
            site.site = parser.value(siteName);
        SiteSettings settings;
        // Settings that cannot be read count as bad input, code 2, unlike file errors on the
        // folder path, which give 3.
        try {
            settings = ReadSiteSettings(dir, site);
        } catch (const std::exception& e) {
            PrintError(ErrorText(e));
            return kBadInput;
        }
        // Seconds become whole milliseconds: 2.5 gives 2500, and the longest wait, 24 hours, gives
        // 86400000, which an int holds.
        return RunRemoteAcl(command, words[1], revoked, settings, static_cast<int>(seconds * 1000),
                            parser.isSet(follow));
    }

    // Held until the edits are on disk, so that no program loads a record meanwhile.
    const TWorkDirLock lock(dir);
    // Only these two hand over edits, so only they need the lock. Export and compare go on without
    // it after a note on stderr, and the note leaves their exit code alone.
    const bool writes = command == QLatin1String("apply") || command == QLatin1String("revoke");
    if (!lock.Held()) {
        if (writes) {
            PrintError(lock.Refusal());
            return kFolderUsed;
        }
        PrintError(QStringLiteral("note: ") + lock.Refusal() +
                   QStringLiteral(" (its records may be newer than their files)"));
    }

    // The session lives inside this block and the lock outside it, so the session is destroyed
    // before the lock is let go, also when an exception ends the block.
    try {
        const CtrlList ctrls = ReadCtrlList(WorkFileName(dir, QStringLiteral("ctrls.txt")));
        // Stops before any record is read, rather than working on part of the site.
        if (ctrls.tooMany) {
            PrintError(QString::fromLatin1(kTooManyCtrlsText));
            return kFileError;
        }
        // The edit door of a session that serves nothing: every edit for a listed controller
        // waits on disk for the program that next serves it.
        SystemClock clock;
        // The clock is declared first and so outlives the session; desk below is a reference
        // obtained from the session and must not be used after it.
        TLineSession session(clock, dir, kDefaultDailyClockTime);
        session.SetControllers(ctrls.serials);
        TEditDesk& desk = session.Edits();
        // Takes the same serials the session was given, so the records and the desk speak of the
        // same doors.
        const TSiteRecords site = ReadSiteRecords(desk, dir, ctrls.serials);

        if (command == QLatin1String("export"))
            return Export(site, words[1]);
        if (command == QLatin1String("revoke")) {
            const std::vector<TDoorCompare> doors = RevokeCard(revoked, site.Doors);
            for (const TDoorCompare& d : doors)
                PrintRevoke(d);
            const bool kept = Hand(desk, doors);
            // A position not read yet may still hold the card. One such door gives kLeft even when
            // every edit was kept, since the card cannot be said to be gone.
            bool unread = false;
            for (const TDoorCompare& d : doors)
                unread = unread || d.Unread != 0;
            return kept && !unread ? kDone : kLeft;
        }
        // ReadList has already printed the errors when it returns nothing. A file that cannot be
        // read raises instead and ends as kFileError.
        const std::optional<TSiteCardList> list = ReadList(words[1]);
        if (!list)
            return kBadInput;
        // Only a warning: a column for an unlisted controller neither stops the run nor changes
        // the exit code.
        for (const TSiteDoor& d : list->Doors)
            if (!session.Listed(d.Serial))
                PrintError(words[1] + QStringLiteral(": controller %1 is not in ctrls.txt: its "
                                                     "column is left out")
                                          .arg(SerialText(d.Serial)));
        const std::vector<TDoorCompare> doors = CompareSiteCards(*list, site.Doors);
        for (const TDoorCompare& d : doors)
            PrintCompare(d, *list);
        // Returns before Hand, so compare never gives the desk an edit.
        if (command == QLatin1String("compare"))
            return AnyChange(doors) || !AllPlaced(doors) ? kLeft : kDone;
        // Only a message. Hand still runs and decides door by door whether there is something to
        // pass on.
        if (!AnyChange(doors))
            Print(QStringLiteral("nothing to change"));
        const bool kept = Hand(desk, doors);
        // Both must hold: if two doors accept their edits but one had no free position for a card,
        // the result is 1.
        return kept && AllPlaced(doors) ? kDone : kLeft;
    } catch (const std::exception& e) {
        // Edits handed over before the exception are not undone here.
        PrintError(ErrorText(e));
        return kFileError;
    }
}
