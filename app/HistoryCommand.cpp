/*
 * Runs a search over the daily logs from its own options to its exit code. RunHistoryCommand
 * checks the options, builds a query and lets SearchHistory hand the matching rows to Print, which
 * writes them in the chosen form. With --follow the search stops at yesterday and Follow goes on
 * with today's files until the process is stopped. Rows go to stdout and messages to stderr, so
 * redirected output holds nothing but data.
 */
#include "app/HistoryCommand.h"

#include "app/Arguments.h"
#include "data/ControllerNames.h"
#include "data/IoError.h"
#include "events/HistoryCsv.h"
#include "events/HistoryFiles.h"
#include "events/HistoryFollow.h"
#include "events/HistoryScan.h"
#include "events/LogLine.h"
#include "net/site/EventJson.h"

#include <QCommandLineParser>
#include <QDate>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <thread>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// The exit codes that the description in RunHistoryCommand promises to scripts; change both
// together.
constexpr int kMatches = 0;
constexpr int kNoMatch = 1;
constexpr int kBadOption = 2;
constexpr int kFileError = 3;

// Without a value name the option is a plain flag; with one the parser expects a value after it.
QCommandLineOption Option(const char* name, const char* help, const char* value = nullptr) {
    return value == nullptr
               ? QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help))
               : QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                    QString::fromLatin1(value));
}

void PrintError(const QString& text) {
    std::fprintf(stderr, "tarvik history: %s\n", text.toLocal8Bit().constData());
}

// Writes by length and not up to a zero byte, so the bytes go out just as they are.
void Write(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

// Lines go to a terminal, a pipe or the journal as text in the locale's encoding; Raw keeps the
// log's Windows-1252 bytes for scripts; Json gives the objects the site publishes.
enum class Output { Text, Raw, Csv, Json };

void Print(const HistoryRow& row, Output output, TControllerNames& names) {
    switch (output) {
    case Output::Json:
        Write(EventJson(row.line, row.serial, names.Of(row.serial), {}));
        break;
    case Output::Csv:
        // The CSV row brings its own line end, hence the return past the newline that the other
        // forms get below.
        Write(HistoryCsvRow(row));
        return;
    case Output::Raw:
        std::fwrite(row.line.data(), 1, row.line.size(), stdout);
        break;
    case Output::Text:
        // Most lines are ASCII, the same bytes in every encoding a terminal uses.
        if (IsAsciiLine(row.line))
            std::fwrite(row.line.data(), 1, row.line.size(), stdout);
        else
            Write(LogLineText(row.line).toLocal8Bit());
        break;
    }
    std::fputc('\n', stdout);
}

int Today() {
    return DateNumber(QDate::currentDate());
}

// Prints what the logger appends, until the process is stopped.
[[noreturn]] void Follow(const QString& dir, const HistoryQuery& q, Output output,
                         TControllerNames& names) {
    // One follower lives through all the polls, as it has to know how far it has read.
    THistoryFollow follow(dir, q);
    std::vector<HistoryRow> rows;
    for (;;) {
        // The date is asked anew on each round, so that the poll after midnight gets the new day.
        follow.Poll(Today(), rows);
        for (const QString& notice : follow.TakeNotices())
            PrintError(notice);
        for (const HistoryRow& row : rows)
            Print(row, output, names);
        // Emptied after printing, so that no row is printed again on the next round.
        rows.clear();
        // Output to a pipe or file is buffered in blocks; without the flush a reader would wait
        // for new lines until a block is full.
        std::fflush(stdout);
        std::this_thread::sleep_for(kHistoryFollowPoll);
    }
}

} // namespace

// Looks at the first word alone; SubcommandFirst has to have moved the subcommand there when
// options stood before it.
bool IsHistoryCommand(const QStringList& args) {
    return args.size() > 1 && args[1] == QLatin1String("history");
}

// Expects "history" at args[1], as IsHistoryCommand tests, since that word is removed unseen.
int RunHistoryCommand(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Searches the daily log files and prints the matching lines in time order, as text in\n"
        "the locale's encoding, as the log's bytes (--raw), as CSV (UTF-8) or as one JSON\n"
        "object per line (--json, UTF-8, the fields of the site's MQTT events). Anything in Logs\n"
        "that is no folder or regular file is skipped and named on stderr. Exit code 0 with\n"
        "matches, 1 without, 2 for a bad option, 3 when a log file cannot be read."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption workDir =
        Option("workdir", "Working folder that holds Logs (default: the current folder).", "dir");
    const QCommandLineOption from =
        Option("from",
               "First date or time: yyyy-mm-dd or yyyy-mm-ddThh:mm[:ss], the PC's local time, "
               "or with a UTC offset as the MQTT events' time: 2026-12-15T14:15:00+01:00 (or Z).",
               "when");
    const QCommandLineOption to =
        Option("to", "Last date or time; a date alone takes in the whole day.", "when");
    const QCommandLineOption controller =
        Option("controller", "Controller serials (hexadecimal), apart by commas; may be repeated.",
               "ssss");
    const QCommandLineOption card = Option("card", "A card text, as 0C:12345.", "ff:nnnnn");
    const QCommandLineOption holder =
        Option("holder", "Part of the card holder's name, any case.", "text");
    // The temporary std::string lives until the end of this whole statement, and Option copies the
    // text into a QString before that, so c_str() may be passed.
    const QCommandLineOption kind = Option(
        "kind", ("One kind of event: " + KindNameList().toStdString() + ".").c_str(), "kind");
    const QCommandLineOption text = Option("text", "Part of the line, any case.", "text");
    const QCommandLineOption csv = Option("csv", "Print CSV (UTF-8, comma-separated) instead.");
    const QCommandLineOption json =
        Option("json", "Print one JSON object per line (UTF-8): time, serial, controller, kind, "
                       "card, holder, door and line, as the site's MQTT events.");
    const QCommandLineOption raw =
        Option("raw", "Print the lines as the log files hold them (Windows-1252 bytes).");
    const QCommandLineOption follow =
        Option("follow", "Then print new matching lines as the logger appends them, across "
                         "midnight and new controllers, until interrupted (Ctrl+C).");
    parser.addOptions(
        {workDir, from, to, controller, card, holder, kind, text, csv, json, raw, follow});

    // The parser wants the program name and then the options; left in, "history" would be refused
    // below as an unexpected argument.
    QStringList rest = args;
    rest.removeAt(1);
    const QString usageOf = QStringLiteral("tarvik history");
    // Names the options declared with a value; a new one of that sort belongs here too, or a
    // following option would be taken for its value.
    if (const QString option =
            MissingValue(rest, {workDir, from, to, controller, card, holder, kind, text});
        !option.isEmpty()) {
        PrintUsageError(usageOf, QStringLiteral("Missing value after '%1'.").arg(option));
        return kBadOption;
    }
    if (!parser.parse(rest)) {
        PrintUsageError(usageOf, parser.errorText());
        return kBadOption;
    }
    // --help-all prints the same text as --help, and both win over the checks that follow.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        QString usage = parser.helpText();
        // The parser's usage line does not know the subcommand, so the text up to the first line
        // end is replaced: "Usage: tarvik [options]" becomes "Usage: tarvik history [options]",
        // without the program's path.
        usage.replace(0, usage.indexOf('\n'),
                      QStringLiteral("Usage: ") + QFileInfo(args[0]).fileName() +
                          QStringLiteral(" history [options]"));
        std::fputs(usage.toLocal8Bit().constData(), stdout);
        return kMatches;
    }
    if (!parser.positionalArguments().isEmpty()) {
        PrintUsageError(usageOf, QStringLiteral("unexpected argument: ") +
                                     parser.positionalArguments().first());
        return kBadOption;
    }

    // Gathers the forms that were asked for; none means text. "--csv --raw" gives two and the
    // message "--csv and --raw do not go together".
    QStringList forms;
    for (const QCommandLineOption* form : {&csv, &json, &raw})
        if (parser.isSet(*form))
            forms << QStringLiteral("--") + form->names().first();
    if (forms.size() > 1) {
        PrintError(QStringLiteral("one form of output: %1 do not go together")
                       .arg(forms.join(QStringLiteral(" and "))));
        return kBadOption;
    }

    // This option is declared without a default, so the current folder is filled in here.
    const QString dir = parser.isSet(workDir) ? parser.value(workDir) : QStringLiteral(".");
    if (!QFileInfo(dir).isDir()) {
        PrintError(QStringLiteral("--workdir '%1': no such folder").arg(dir));
        return kBadOption;
    }
    // The values are matched to the query's fields by position, so their order counts.
    // --controller is read with values() because it may be repeated.
    const ParsedHistoryQuery parsed = ParseHistoryQuery(
        {parser.value(from), parser.value(to), parser.values(controller), parser.value(card),
         parser.value(holder), parser.value(kind), parser.value(text)});
    if (parsed.error) {
        // The failing filter's enum value is the index, so the names must stand in the order of
        // that enum. --holder and --text have no entry.
        static const char* const kNames[] = {"--from", "--to", "--controller", "--card", "--kind"};
        PrintError(parsed.error->Text(
            QString::fromLatin1(kNames[static_cast<int>(parsed.error->filter)])));
        return kBadOption;
    }
    const HistoryQuery& q = parsed.query;

#ifdef _WIN32
    // Lines and CSV rows carry their own line ends.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // At most one of the three is set by now, so the order of the tests does not matter.
    const Output output = parser.isSet(csv)    ? Output::Csv
                          : parser.isSet(json) ? Output::Json
                          : parser.isSet(raw)  ? Output::Raw
                                               : Output::Text;
    TControllerNames names(dir);
    const bool following = parser.isSet(follow);
    // A whole search goes out in large writes; a followed one line by line as it comes.
    if (!following)
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    // Comes after setvbuf(), which is allowed only before the first output to the stream. The
    // header is written even when no row follows.
    if (output == Output::Csv)
        Write(HistoryCsvHeader());
    std::size_t found = 0;
    // The last argument is the last day to search: yesterday when following, so that today's lines
    // are printed once, by Follow; otherwise the largest int, which sets no end.
    try {
        // Followed, today's files are read by the follower from their start.
        found = SearchHistory(
            dir, q, [output, &names](const HistoryRow& row) { Print(row, output, names); },
            PrintError, following ? AddDays(Today(), -1) : std::numeric_limits<int>::max());
        // Sends out the older lines before Follow starts to wait for new ones.
        std::fflush(stdout);
        // Follow does not return; it is left by an exception, which the handler below turns into
        // kFileError, or with the process. The match count below therefore serves the plain search
        // alone.
        if (following)
            Follow(dir, q, output, names);
    } catch (const std::exception& e) {
        // Rows found before the failure may still sit in the 65536-byte buffer; flushed first,
        // they appear ahead of the message on a terminal.
        std::fflush(stdout);
        PrintError(ErrorText(e));
        return kFileError;
    }
    return found > 0 ? kMatches : kNoMatch;
}
