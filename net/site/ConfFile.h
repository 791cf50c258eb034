#pragma once

#include <QString>

#include <map>
#include <optional>
#include <set>

// One value of tarvik.conf with the line it stands on.
struct ConfValue {
    QString text;
    int line = 0;
};

// The sections a program reads and their keys, all in lower case.
using ConfSchema = std::map<QString, std::set<QString>>;

// tarvik.conf read as INI files are read: "[section]" lines, "key = value" lines, comments from
// ';' or '#' on a line of their own or after a value (after a blank, so that "a;b" stays one
// value), and a value in double quotes kept as it stands between them. Section and key names
// take any case. An unknown section or key, a key given twice, a line that is none of these
// and a key outside a section raise SettingsError naming the file and the line; a file that
// cannot be read raises IoError.
class TConfFile {
public:
    // Nothing when the file is not there and need not be.
    static TConfFile Read(const QString& file, const ConfSchema& schema, bool mustExist);

    std::optional<ConfValue> Value(const QString& section, const QString& key) const;
    const QString& FileName() const { return m_file; }
    // "<file>:<line>" for messages.
    QString Where(int line) const;

private:
    QString m_file;
    std::map<std::pair<QString, QString>, ConfValue> m_values;
};
