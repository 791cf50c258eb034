/*
 * Works on the raw argument words before a parser sees them, stepping over option values so that
 * one is not mistaken for a plain word or an option. Both walks start after the program name, end
 * at "--" and get their option names from OptionName.
 */
#include "app/Arguments.h"

#include <cstdio>

namespace {

// "--name=value" and "-n" aside: the name of an option word, empty for any other word.
QString OptionName(const QString& word) {
    if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-"))
        return {};
    QString name = word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1);
    // Without "=" indexOf gives -1, and left(-1) returns the whole name.
    return name.left(name.indexOf(QLatin1Char('=')));
}

} // namespace

QStringList SubcommandFirst(const QStringList& args, const QStringList& valueOptions,
                            const QStringList& subcommands) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& word = args[i];
        if (word == QLatin1String("--"))
            break;
        const QString name = OptionName(word);
        if (name.isEmpty()) {
            // The first plain word decides: already in front, or unknown, it leaves the arguments
            // as they are.
            if (i == 1 || !subcommands.contains(word))
                break;
            QStringList moved = args;
            // {tarvik, --workdir, W, history} becomes {tarvik, history, --workdir, W}.
            moved.move(i, 1);
            return moved;
        }
        // "--workdir=W" brings its value along; "--workdir W" takes up a second word.
        if (!word.contains(QLatin1Char('=')) && valueOptions.contains(name))
            ++i;
    }
    return args;
}

QString MissingValue(const QStringList& args, const QList<QCommandLineOption>& options) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& word = args[i];
        if (word == QLatin1String("--"))
            break;
        const QString name = OptionName(word);
        if (name.isEmpty() || word.contains(QLatin1Char('=')))
            continue;
        for (const QCommandLineOption& o : options) {
            if (o.valueName().isEmpty() || !o.names().contains(name))
                continue;
            // A single dash passes as the start of a value, so "-5" is not reported.
            if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--")))
                return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
            ++i;
            break;
        }
    }
    return {};
}

void PrintUsageError(const QString& command, const QString& text) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", command.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData(), command.toLocal8Bit().constData());
}
