#include "app/AclCommand.h"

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

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr int kDone = 0;       // nothing to change, or every change kept
constexpr int kLeft = 1;       // compare: changes to make; apply, revoke: something left
constexpr int kBadInput = 2;   // a bad option, card or list
constexpr int kFileError = 3;  // ctrls.txt or a system file cannot be read, a file not written
constexpr int kFolderUsed = 4; // another program works the folder

// 32 doors of 512 cards are about 1 MB.
constexpr qint64 kMaxListBytes = 16 << 20;

void Print(const QString& text) {
    PrintLine(stdout, text);
}
void PrintError(const QString& text) {
    PrintLine(stderr, QStringLiteral("tarvik acl: ") + text);
}

// The controllers of ctrls.txt with their records as their edits will find them (the system
// file and the edits waiting for it); a controller without a system file was never read.
struct Site {
    std::vector<std::unique_ptr<TSystemRec>> recs;
    std::vector<TDoorRecord> doors;
};

Site ReadSite(const QString& workDir, const CtrlList& list, const TEditDesk& desk) {
    Site site;
    std::set<std::uint16_t> seen;
    for (qsizetype i = 0; i < list.entries.size(); ++i) {
        const std::uint16_t serial = list.serials[static_cast<std::size_t>(i)];
        if (serial == 0 || !seen.insert(serial).second)
            continue;
        TDoorRecord door{serial, nullptr};
        if (QFileInfo::exists(SystemFileName(workDir, serial))) {
            site.recs.push_back(std::make_unique<TSystemRec>(desk.RecordOf(serial)));
            door.Rec = site.recs.back().get();
        }
        site.doors.push_back(door);
    }
    return site;
}

QString DoorName(const TDoorCompare& d) {
    const QString serial = SerialText(d.Serial);
    return d.Name.empty() ? serial : serial + QLatin1Char(' ') + FromAnsi(d.Name);
}

QString CardText(std::uint32_t card) {
    return QString::fromStdString(CardToText(card));
}

QString HolderOf(const TSiteCardList& list, std::uint32_t card) {
    for (const TSiteCard& c : list.Cards)
        if (CardKey(c.Card) == CardKey(card))
            return c.Name.empty() ? QString() : QStringLiteral(": ") + FromAnsi(c.Name);
    return {};
}

// One door of a compare: a summary line, then a line per change.
void PrintCompare(const TDoorCompare& d, const TSiteCardList& list) {
    const QString door = DoorName(d);
    if (!d.InList) {
        Print(door + QStringLiteral(": not in the list, left as it is"));
        return;
    }
    if (d.Unread != 0) {
        Print(door + QStringLiteral(": %1 of its positions not read yet, left as it is; compare "
                                    "again once the program has read its cards")
                         .arg(d.Unread));
        return;
    }
    QString summary = door + QStringLiteral(": %1 to add, %2 to remove, %3 to change, %4 unchanged")
                                 .arg(d.Added.size())
                                 .arg(d.Removed.size())
                                 .arg(d.Changed.size())
                                 .arg(d.Unchanged);
    if (!d.NoRoom.empty())
        summary += QStringLiteral(", no free position for %1").arg(d.NoRoom.size());
    Print(summary);
    for (const TCardAt& c : d.Added)
        Print(QStringLiteral("  add %1 at position %2%3")
                  .arg(CardText(c.Card))
                  .arg(c.Position)
                  .arg(HolderOf(list, c.Card)));
    for (const TCardAt& c : d.Removed)
        Print(QStringLiteral("  remove %1 from position %2").arg(CardText(c.Card)).arg(c.Position));
    for (const TCardAt& c : d.Changed)
        Print(QStringLiteral("  change the texts of %1 at position %2%3")
                  .arg(CardText(c.Card))
                  .arg(c.Position)
                  .arg(HolderOf(list, c.Card)));
    for (const std::uint32_t card : d.NoRoom)
        Print(QStringLiteral("  no free position for %1%2")
                  .arg(CardText(card))
                  .arg(HolderOf(list, card)));
}

void PrintRevoke(const TDoorCompare& d) {
    QString line = DoorName(d) + QStringLiteral(": ");
    if (d.Removed.empty()) {
        line += QStringLiteral("not held");
    } else {
        QStringList positions;
        for (const TCardAt& c : d.Removed)
            positions << QString::number(c.Position);
        line +=
            QStringLiteral("removed from position %1").arg(positions.join(QStringLiteral(", ")));
    }
    if (d.Unread != 0)
        line +=
            QStringLiteral("; %1 of its positions not read yet, where it may be too").arg(d.Unread);
    Print(line);
}

// Hands every door's edit to the edit door; one outcome per door. With no program serving the
// folder the edits wait in Systems/<serial>.edits, and the program that next serves the
// controller applies and sends them.
bool Hand(TEditDesk& desk, const std::vector<TDoorCompare>& doors) {
    bool kept = true;
    for (const TDoorCompare& d : doors) {
        if (!d.Differs())
            continue;
        const TEditAnswer a = desk.Edit(d.Serial, d.Edit);
        QString outcome;
        switch (a.State) {
        case EditState::Waiting:
            outcome = QStringLiteral("kept, to be sent when the program next serves it");
            break;
        case EditState::Accepted:
        case EditState::Taken:
            outcome = QStringLiteral("accepted");
            break;
        case EditState::Refused:
        case EditState::Failed:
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

bool AllPlaced(const std::vector<TDoorCompare>& doors) {
    for (const TDoorCompare& d : doors)
        if (!d.NoRoom.empty() || (d.InList && d.Unread != 0))
            return false;
    return true;
}

bool AnyChange(const std::vector<TDoorCompare>& doors) {
    for (const TDoorCompare& d : doors)
        if (d.Differs())
            return true;
    return false;
}

std::optional<TSiteCardList> ReadList(const QString& fileName) {
    const QByteArray bytes = ReadSmallFile(fileName, kMaxListBytes, Links::Follow);
    TSiteCsv csv = ParseSiteCardsCsv(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    for (const TSiteCsvError& e : csv.Errors)
        PrintError(fileName + QStringLiteral(": ") + FromAnsi(e.Text()));
    if (!csv.Errors.empty())
        return std::nullopt;
    return std::move(csv.List);
}

int Export(const Site& site, const QString& fileName) {
    const std::string csv = SiteCardsToCsv(SiteCardsOf(site.doors));
    for (const TDoorRecord& d : site.doors) {
        if (d.Rec == nullptr)
            PrintError(SerialText(d.Serial) + QStringLiteral(": no system file, no cards"));
        else if (AnyReadPending(*d.Rec))
            PrintError(SerialText(d.Serial) +
                       QStringLiteral(": positions not read yet are left out"));
    }
    if (fileName == QLatin1String("-")) {
        std::fwrite(csv.data(), 1, csv.size(), stdout);
        std::fflush(stdout);
    } else {
        ReplaceFile(fileName, csv);
    }
    return kDone;
}

} // namespace

bool IsAclCommand(const QStringList& args) {
    return args.size() > 1 && args[1] == QLatin1String("acl");
}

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
        "then). Exit code 0 when nothing is left to change or all was kept, 1 when compare\n"
        "finds changes or apply and revoke left some (no free position, not read yet), 2 for a\n"
        "bad option, card or list, 3 when a file cannot be read or written, 4 when another\n"
        "program works the folder."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption workDir(
        QStringLiteral("workdir"),
        QStringLiteral("Working folder with ctrls.txt and Systems (default: the current folder)."),
        QStringLiteral("dir"));
    parser.addOption(workDir);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("export, compare, apply or revoke"));
    parser.addPositionalArgument(QStringLiteral("argument"), QStringLiteral("FILE or CARD"));

    QStringList rest = args;
    rest.removeAt(1);
    if (!parser.parse(rest)) {
        PrintError(parser.errorText());
        return kBadInput;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        QString usage = parser.helpText();
        usage.replace(0, usage.indexOf('\n'),
                      QStringLiteral("Usage: ") + QFileInfo(args[0]).fileName() +
                          QStringLiteral(" acl [--workdir dir] export|compare|apply FILE | "
                                         "revoke CARD"));
        std::fputs(usage.toLocal8Bit().constData(), stdout);
        return kDone;
    }
    const QStringList words = parser.positionalArguments();
    static const QStringList kCommands{"export", "compare", "apply", "revoke"};
    if (words.size() != 2 || !kCommands.contains(words[0])) {
        PrintError(QStringLiteral("usage: acl export|compare|apply FILE, or acl revoke CARD"));
        return kBadInput;
    }
    const QString command = words[0];
    const QString dir = parser.isSet(workDir) ? parser.value(workDir) : QStringLiteral(".");
    if (!QFileInfo(dir).isDir()) {
        PrintError(QStringLiteral("--workdir '%1': no such folder").arg(dir));
        return kBadInput;
    }
    std::uint32_t revoked = 0;
    if (command == QLatin1String("revoke")) {
        const auto card = CardFromField(ToAnsi(words[1]));
        if (!card || *card == 0) {
            PrintError(QStringLiteral("'%1' is not a card (FF:NNNNN)").arg(words[1]));
            return kBadInput;
        }
        revoked = *card;
    }

    // Held until the edits are on disk, so that no program loads a record meanwhile.
    const TWorkDirLock lock(dir);
    const bool writes = command == QLatin1String("apply") || command == QLatin1String("revoke");
    if (!lock.Held()) {
        if (writes) {
            PrintError(lock.Refusal());
            return kFolderUsed;
        }
        PrintError(QStringLiteral("note: ") + lock.Refusal() +
                   QStringLiteral(" (its records may be newer than their files)"));
    }

    try {
        const CtrlList ctrls = ReadCtrlList(WorkFileName(dir, QStringLiteral("ctrls.txt")));
        if (ctrls.tooMany) {
            PrintError(QString::fromLatin1(kTooManyCtrlsText));
            return kFileError;
        }
        // The edit door of a session that serves nothing: every edit for a listed controller
        // waits on disk for the program that next serves it.
        SystemClock clock;
        TLineSession session(clock, dir, kDefaultDailyClockTime);
        session.SetControllers(ctrls.serials);
        TEditDesk& desk = session.Edits();
        const Site site = ReadSite(dir, ctrls, desk);

        if (command == QLatin1String("export"))
            return Export(site, words[1]);
        if (command == QLatin1String("revoke")) {
            const std::vector<TDoorCompare> doors = RevokeCard(revoked, site.doors);
            for (const TDoorCompare& d : doors)
                PrintRevoke(d);
            const bool kept = Hand(desk, doors);
            bool unread = false;
            for (const TDoorCompare& d : doors)
                unread = unread || d.Unread != 0;
            return kept && !unread ? kDone : kLeft;
        }
        const std::optional<TSiteCardList> list = ReadList(words[1]);
        if (!list)
            return kBadInput;
        for (const TSiteDoor& d : list->Doors)
            if (!session.Listed(d.Serial))
                PrintError(words[1] + QStringLiteral(": controller %1 is not in ctrls.txt: its "
                                                     "column is left out")
                                          .arg(SerialText(d.Serial)));
        const std::vector<TDoorCompare> doors = CompareSiteCards(*list, site.doors);
        for (const TDoorCompare& d : doors)
            PrintCompare(d, *list);
        if (command == QLatin1String("compare"))
            return AnyChange(doors) || !AllPlaced(doors) ? kLeft : kDone;
        if (!AnyChange(doors))
            Print(QStringLiteral("nothing to change"));
        const bool kept = Hand(desk, doors);
        return kept && AllPlaced(doors) ? kDone : kLeft;
    } catch (const std::exception& e) {
        PrintError(ErrorText(e));
        return kFileError;
    }
}
