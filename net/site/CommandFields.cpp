/*
 * Turns a JSON payload into typed values, raising a refusal that names the field when one is
 * wrong. The constructor parses the bytes once and keeps the top object; the readers then look up
 * one key each and change nothing, so their order is free. Objects wraps nested objects in the
 * same class, which puts rows through the same checks. RefuseUnknown is a separate call: without
 * it a misspelled key simply reads as absent. RequestId parses on its own without throwing, so the
 * id can still be had when a field is refused.
 */
#include "net/site/CommandFields.h"

#include "data/Ansi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace {

const QString kId = QStringLiteral("id");

QString Name(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QString Quoted(std::string_view key) {
    return QLatin1Char('\'') + Name(key) + QLatin1Char('\'');
}

} // namespace

TCommandFields::TCommandFields(const QByteArray& json) {
    // QJsonDocument reports an error for empty input, so a payload of nothing or only whitespace
    // returns here and leaves m_object empty.
    if (json.trimmed().isEmpty())
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw CommandRefused(
            QStringLiteral("bad JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        throw CommandRefused(QStringLiteral("bad JSON: the payload is not an object"));
    m_object = doc.object();
}

QJsonValue TCommandFields::value(std::string_view key) const {
    return m_object.value(Name(key));
}

// "id" passes whatever known holds, since RequestId reads it. Only this object's own keys are
// checked; rows taken from Objects need a call of their own.
void TCommandFields::RefuseUnknown(std::span<const std::string_view> known) const {
    for (const QString& key : m_object.keys()) {
        if (key == kId)
            continue;
        const QByteArray name = key.toUtf8();
        const std::string_view k(name.constData(), static_cast<std::size_t>(name.size()));
        if (std::find(known.begin(), known.end(), k) == known.end())
            throw CommandRefused(QStringLiteral("unknown field '%1'").arg(key));
    }
}

std::optional<std::vector<TCommandFields>> TCommandFields::Objects(std::string_view key) const {
    const QJsonValue v = value(key);
    // A key given as null is not undefined, so it goes on to the type check and is refused. An
    // empty list gives an empty vector, which a caller can tell from no list at all.
    if (v.isUndefined())
        return std::nullopt;
    if (!v.isArray())
        throw CommandRefused(Quoted(key) + QStringLiteral(" must be a list of objects"));
    std::vector<TCommandFields> out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isObject())
            throw CommandRefused(Quoted(key) + QStringLiteral(" must be a list of objects"));
        out.emplace_back(item.toObject());
    }
    return out;
}

std::optional<int> TCommandFields::WholeNumber(std::string_view key, int lo, int hi) const {
    const QJsonValue v = value(key);
    if (v.isUndefined())
        return std::nullopt;
    // Anything but a number becomes NaN, which differs even from its own floor. So 3.0 reads as 3,
    // while 3.5 is refused.
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || d != std::floor(d))
        throw CommandRefused(Quoted(key) + QStringLiteral(" must be a whole number"));
    // Checked on the double, before the cast: converting a value such as 1e12 to a 32-bit int
    // would be undefined behaviour.
    if (d < lo || d > hi)
        throw CommandRefused(QStringLiteral("%1 %2 out of range %3..%4")
                                 .arg(Name(key), QString::number(d))
                                 .arg(lo)
                                 .arg(hi));
    return static_cast<int>(d);
}

std::optional<bool> TCommandFields::Flag(std::string_view key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined())
        return std::nullopt;
    if (!v.isBool())
        throw CommandRefused(Quoted(key) + QStringLiteral(" must be true or false"));
    return v.toBool();
}

std::optional<std::string> TCommandFields::RecordText(std::string_view key, std::size_t capacity,
                                                      TextUse use) const {
    const QJsonValue v = value(key);
    if (v.isUndefined())
        return std::nullopt;
    if (!v.isString())
        throw CommandRefused(Quoted(key) + QStringLiteral(" must be a text"));
    // Converted before it is measured, so that capacity counts bytes as the record holds them: "é"
    // is two bytes in UTF-8 but one in Windows-1252.
    std::string text = ToAnsi(v.toString());
    if (text.size() > capacity)
        throw CommandRefused(
            QStringLiteral("%1 is longer than %2 characters").arg(Quoted(key)).arg(capacity));
    for (char c : text) {
        if (IsControlByte(static_cast<unsigned char>(c)))
            throw CommandRefused(Quoted(key) + QStringLiteral(" holds a control character"));
        if (c == ';' && use == TextUse::CardList)
            throw CommandRefused(Quoted(key) +
                                 QStringLiteral(" holds a ';', which the card list refuses"));
    }
    return text;
}

namespace {

QString Checked(std::string_view key, const QJsonValue& v, qsizetype maxChars) {
    if (!v.isString())
        throw CommandRefused(Quoted(key) + QStringLiteral(" must be a text"));
    QString text = v.toString();
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, uses
    // two of maxChars.
    if (text.size() > maxChars)
        throw CommandRefused(
            QStringLiteral("%1 is longer than %2 characters").arg(Quoted(key)).arg(maxChars));
    return text;
}

} // namespace

std::optional<QString> TCommandFields::Text(std::string_view key, qsizetype maxChars) const {
    const QJsonValue v = value(key);
    if (v.isUndefined())
        return std::nullopt;
    return Checked(key, v, maxChars);
}

std::optional<QStringList> TCommandFields::Texts(std::string_view key, qsizetype maxChars) const {
    const QJsonValue v = value(key);
    if (v.isUndefined())
        return std::nullopt;
    // A lone text becomes a list of one. In a list, maxChars holds for each text by itself, and
    // one bad item refuses the whole field.
    if (!v.isArray())
        return QStringList{Checked(key, v, maxChars)};
    QStringList texts;
    for (const QJsonValue& item : v.toArray())
        texts << Checked(key, item, maxChars);
    return texts;
}

QJsonValue RequestId(const QByteArray& json) {
    // JSON that does not parse gives a null document, which is not an object, so the result is
    // undefined rather than an exception.
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    return doc.isObject() ? doc.object().value(kId) : QJsonValue(QJsonValue::Undefined);
}
