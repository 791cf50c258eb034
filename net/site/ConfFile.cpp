/*
 * Parses an INI-style settings file in one pass and checks it against a schema as it goes. Read
 * remembers the current section, splits each remaining line at its first '=', strips the comment
 * or the quotes, and stores the text with its line number under section and key. The first bad
 * line ends the read with an exception, so a caller never gets a half-read file. Value then only
 * looks up what was stored.
 */
#include "net/site/ConfFile.h"

#include "data/ReadSmallFile.h"
#include "net/site/SiteSettings.h"

#include <QFileInfo>
#include <QStringList>

namespace {

bool IsBlank(QChar c) {
    return c == ' ' || c == '\t';
}

// The text up to a comment that follows a blank, trimmed.
QString BeforeComment(const QString& text) {
    // Starts at 1 because a comment sign needs a blank before it. "a;b ; note" is cut at the
    // second ';' and gives "a;b".
    for (qsizetype i = 1; i < text.size(); ++i)
        if ((text[i] == ';' || text[i] == '#') && IsBlank(text[i - 1]))
            return text.left(i).trimmed();
    return text.trimmed();
}

QString Names(const std::set<QString>& names, const QString& open, const QString& close) {
    QStringList all;
    for (const QString& n : names)
        all << open + n + close;
    return all.join(QStringLiteral(", "));
}

} // namespace

QString TConfFile::Where(int line) const {
    return QStringLiteral("%1:%2").arg(m_file).arg(line);
}

// The lookup is exact and Read stores names in lower case, so section and key must be passed in
// lower case.
std::optional<ConfValue> TConfFile::Value(const QString& section, const QString& key) const {
    const auto it = m_values.find({section, key});
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

TConfFile TConfFile::Read(const QString& file, const ConfSchema& schema, bool mustExist) {
    TConfFile conf;
    conf.m_file = file;
    if (!QFileInfo::exists(file)) {
        if (mustExist)
            throw SettingsError((file + QStringLiteral(": no such file")).toStdString());
        // An optional file that is missing gives an object that knows its file name but holds no
        // values.
        return conf;
    }
    // Always throws. The code after each call relies on that: it uses iterators and positions that
    // the check has just ruled out as bad.
    const auto refuse = [&conf](int line, const QString& text) {
        throw SettingsError((conf.Where(line) + QStringLiteral(": ") + text).toStdString());
    };
    std::set<QString> sections;
    for (const auto& [name, keys] : schema)
        sections.insert(name);
    QString text = QString::fromUtf8(ReadSmallFile(file, kMaxStartFileBytes, Links::Refuse));
    // As a Windows editor saves it.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const ConfSchema::value_type* section = nullptr;
    int number = 0;
    for (QString line : text.split('\n')) {
        // Counted before blank and comment lines are skipped, so that messages give the line an
        // editor shows, from 1.
        ++number;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            const QString header = BeforeComment(line);
            if (!header.endsWith(']'))
                refuse(number, QStringLiteral("not a [section] line: %1").arg(line));
            const QString name = header.mid(1, header.size() - 2).trimmed().toLower();
            const auto it = schema.find(name);
            if (it == schema.end())
                refuse(number, QStringLiteral("unknown section [%1] (known: %2)")
                                   .arg(name, Names(sections, "[", "]")));
            // Points into the caller's schema, which outlives this call; it stays null until the
            // first header.
            section = &*it;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // -1 means no '=' and 0 means no key before it. Later '=' signs belong to the value.
        if (eq <= 0)
            refuse(number, QStringLiteral("not 'key = value': %1").arg(line));
        const QString key = line.left(eq).trimmed().toLower();
        if (section == nullptr)
            refuse(number, QStringLiteral("'%1' comes before any [section]").arg(key));
        if (section->second.count(key) == 0)
            refuse(number, QStringLiteral("unknown key '%1' in [%2] (known: %3)")
                               .arg(key, section->first, Names(section->second, "", "")));
        QString value = line.mid(eq + 1).trimmed();
        if (value.startsWith('"')) {
            // The next quote closes the value, as there is no escape for one inside. For "a ; b"
            // in quotes, the blanks and the ';' are kept.
            const qsizetype close = value.indexOf('"', 1);
            if (close < 0)
                refuse(number, QStringLiteral("the quote after '%1 =' is not closed").arg(key));
            const QString after = value.mid(close + 1).trimmed();
            if (!after.isEmpty() && !after.startsWith(';') && !after.startsWith('#'))
                refuse(number, QStringLiteral("text after the quoted value of '%1'").arg(key));
            value = value.mid(1, close - 1);
        } else {
            // The added blank lets a comment sign at the very start of the value count: "key = #x"
            // gives an empty text, so such a value needs quotes.
            value = BeforeComment(QLatin1Char(' ') + value);
        }
        // emplace leaves an existing entry alone, so for a repeated key the iterator gives the
        // line of the first one.
        const auto [it, added] =
            conf.m_values.emplace(std::pair{section->first, key}, ConfValue{value, number});
        if (!added)
            refuse(number, QStringLiteral("'%1' is given twice in [%2], first on line %3")
                               .arg(key, section->first)
                               .arg(it->second.line));
    }
    return conf;
}
