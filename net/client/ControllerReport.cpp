/*
 * Decodes the two messages a logger publishes about a controller: a status as JSON and a record as
 * raw TSystemRec bytes. Neither function keeps state or emits anything; a message that does not
 * fit comes back as text for the caller to report.
 */
#include "net/client/ControllerReport.h"

#include "data/WorkFiles.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

std::optional<QString> ReadStatus(const QByteArray& topic, const QByteArray& payload,
                                  TRemoteController& c) {
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    // Checked before c is touched, so a message refused here leaves the caller's values as they
    // were.
    if (!doc.isObject())
        return QStringLiteral("%1: the status is not a JSON object: %2")
            .arg(QString::fromUtf8(topic), QString::fromUtf8(payload.left(80)));
    const QJsonObject o = doc.object();
    // A key that is missing or no number gives nullopt, not 0, and so clears a count that an
    // earlier status set.
    const auto number = [&o](const char* key) -> std::optional<int> {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isDouble() ? std::optional<int>(v.toInt()) : std::nullopt;
    };
    c.name = o.value(QStringLiteral("controller")).toString();
    c.online = o.value(QStringLiteral("state")).toString() == QLatin1String("online");
    c.position = o.value(QStringLiteral("position")).toInt(-1);
    c.line = o.value(QStringLiteral("line")).toString();
    c.in = number("in");
    c.out = number("out");
    return std::nullopt;
}

TRecordRead ReadRecord(std::uint16_t serial, const QByteArray& topic, const QByteArray& payload,
                       bool retained) {
    // The logger keeps the record retained: anything else on the topic is someone else's.
    if (!retained)
        return {nullptr, QStringLiteral("%1: not retained, not the logger's record; ignored")
                             .arg(QString::fromUtf8(topic))};
    if (payload.size() != static_cast<qsizetype>(sizeof(TSystemRec))) {
        // Null record and empty problem together: the caller skips the message silently.
        if (payload.isEmpty())
            return {};
        return {nullptr, QStringLiteral("%1: %2 bytes, not the %3 of a system record; ignored")
                             .arg(QString::fromUtf8(topic))
                             .arg(payload.size())
                             .arg(sizeof(TSystemRec))};
    }
    auto rec = std::make_shared<TSystemRec>();
    // Reads exactly sizeof(TSystemRec) bytes, which the size check above guarantees; the copy does
    // not depend on the payload's lifetime or alignment.
    std::memcpy(static_cast<void*>(rec.get()), payload.constData(), sizeof(TSystemRec));
    if (rec->Serial != serial)
        return {nullptr, QStringLiteral("%1: the record of %2; ignored")
                             .arg(QString::fromUtf8(topic), SerialText(rec->Serial))};
    return {std::move(rec), {}};
}
