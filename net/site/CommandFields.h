#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A command that cannot be carried out; what() is the reason the sender reads, in UTF-8.
class CommandRefused : public std::runtime_error {
public:
    explicit CommandRefused(const QString& reason) : std::runtime_error(reason.toStdString()) {}
};

// Where a text goes: a card list field cannot hold ";", which would shift its CSV line.
enum class TextUse { Plain, CardList };

// A command's JSON payload read field by field. Every reader refuses a field of the wrong type
// or value with CommandRefused; a field that is absent reads as nullopt.
class TCommandFields {
public:
    // An empty payload is an empty object. Refuses bad JSON and anything but an object.
    explicit TCommandFields(const QByteArray& json);
    // One object inside a payload.
    explicit TCommandFields(QJsonObject object) : m_object(std::move(object)) {}

    // Refuses a field that is neither in known nor "id".
    void RefuseUnknown(std::span<const std::string_view> known) const;

    std::optional<int> WholeNumber(std::string_view key, int lo, int hi) const;
    std::optional<bool> Flag(std::string_view key) const;
    // A list of objects.
    std::optional<std::vector<TCommandFields>> Objects(std::string_view key) const;
    // A text as the record holds it: Windows-1252, a character the code page lacks as "?".
    // Refuses more than capacity characters (it would be cut) and control characters.
    std::optional<std::string> RecordText(std::string_view key, std::size_t capacity,
                                          TextUse use) const;

    // A text as sent (UTF-8), not stored in a record: a search's filter. Refuses more than
    // maxChars characters.
    std::optional<QString> Text(std::string_view key, qsizetype maxChars) const;
    // A text or a list of texts.
    std::optional<QStringList> Texts(std::string_view key, qsizetype maxChars) const;

private:
    QJsonValue value(std::string_view key) const;

    QJsonObject m_object;
};

// The payload's "id", to be echoed in the answers; undefined when it has none or does not read.
QJsonValue RequestId(const QByteArray& json);
