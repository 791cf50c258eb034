#include "app/HistoryCommand.h"

#include "events/HistoryCsv.h"
#include "events/HistoryScan.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr int kMatches = 0;
constexpr int kNoMatch = 1;
constexpr int kBadOption = 2;
constexpr int kFileError = 3;

QCommandLineOption Option(const char* name, const char* help, const char* value = nullptr) {
    return value == nullptr
               ? QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help))
               : QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                    QString::fromLatin1(value));
}

void PrintError(const QString& text) {
    std::fprintf(stderr, "tarvik history: %s\n", text.toLocal8Bit().constData());
}

void Write(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

QString KindList() {
    QStringList names;
    for (EventKind k : kAllKinds)
        names << QString::fromLatin1(KindName(k));
    return names.join(QStringLiteral(", "));
}

} // namespace

bool IsHistoryCommand(const QStringList& args) {
    return args.size() > 1 && args[1] == QLatin1String("history");
}

int RunHistoryCommand(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Searches the daily log files and prints the matching lines, unchanged and in time "
        "order, or CSV (UTF-8). Exit code 0 with matches, 1 without, 2 for a bad option, 3 when "
        "a log file cannot be read."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption workDir =
        Option("workdir", "Working folder that holds Logs (default: the current folder).", "dir");
    const QCommandLineOption from =
        Option("from", "First date or time: yyyy-mm-dd or yyyy-mm-ddThh:mm[:ss].", "when");
    const QCommandLineOption to =
        Option("to", "Last date or time; a date alone takes in the whole day.", "when");
    const QCommandLineOption controller =
        Option("controller", "A controller serial (hexadecimal); may be repeated.", "ssss");
    const QCommandLineOption card = Option("card", "A card text, as 0C:12345.", "ff:nnnnn");
    const QCommandLineOption holder =
        Option("holder", "Part of the card holder's name, any case.", "text");
    const QCommandLineOption kind =
        Option("kind", ("One kind of event: " + KindList().toStdString() + ".").c_str(), "kind");
    const QCommandLineOption text = Option("text", "Part of the line, any case.", "text");
    const QCommandLineOption csv = Option("csv", "Print CSV (UTF-8, comma-separated) instead.");
    parser.addOptions({workDir, from, to, controller, card, holder, kind, text, csv});

    QStringList rest = args;
    rest.removeAt(1);
    if (!parser.parse(rest)) {
        PrintError(parser.errorText());
        return kBadOption;
    }
    if (parser.isSet(help))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty()) {
        PrintError(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());
        return kBadOption;
    }

    auto bad = [](const char* option, const QString& value, const QString& want) {
        PrintError(QStringLiteral("--%1 '%2': %3").arg(QLatin1String(option), value, want));
        return kBadOption;
    };
    HistoryQuery q;
    const QString dir = parser.isSet(workDir) ? parser.value(workDir) : QStringLiteral(".");
    if (!QFileInfo(dir).isDir())
        return bad("workdir", dir, QStringLiteral("no such folder"));
    const QString whenForm = QStringLiteral("not yyyy-mm-dd or yyyy-mm-ddThh:mm[:ss]");
    if (parser.isSet(from)) {
        const auto when = WhenFromText(parser.value(from), false);
        if (!when)
            return bad("from", parser.value(from), whenForm);
        q.from = *when;
    }
    if (parser.isSet(to)) {
        const auto when = WhenFromText(parser.value(to), true);
        if (!when)
            return bad("to", parser.value(to), whenForm);
        if (*when < q.from)
            return bad("to", parser.value(to), QStringLiteral("before --from"));
        q.to = *when;
    }
    for (const QString& value : parser.values(controller)) {
        const auto serial = SerialFromText(value);
        if (!serial)
            return bad("controller", value, QStringLiteral("not 1 to 4 hexadecimal digits"));
        q.controllers.push_back(*serial);
    }
    if (parser.isSet(card)) {
        const auto cardText = CardTextFromText(parser.value(card));
        if (!cardText)
            return bad("card", parser.value(card),
                       QStringLiteral("not a card text such as 0C:12345"));
        q.card = *cardText;
    }
    if (parser.isSet(kind)) {
        q.kind = KindFromName(parser.value(kind));
        if (!q.kind)
            return bad("kind", parser.value(kind), QStringLiteral("not one of ") + KindList());
    }
    q.holder = parser.value(holder);
    q.text = parser.value(text);

#ifdef _WIN32
    // Lines and CSV rows carry their own line ends.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const bool asCsv = parser.isSet(csv);
    if (asCsv)
        Write(HistoryCsvHeader());
    std::size_t found = 0;
    try {
        found = SearchHistory(dir, q, [asCsv](const HistoryRow& row) {
            if (asCsv) {
                Write(HistoryCsvRow(row));
            } else {
                std::fwrite(row.line.data(), 1, row.line.size(), stdout);
                std::fputc('\n', stdout);
            }
        });
    } catch (const std::exception& e) {
        std::fflush(stdout);
        PrintError(QString::fromUtf8(e.what()));
        return kFileError;
    }
    std::fflush(stdout);
    return found > 0 ? kMatches : kNoMatch;
}
