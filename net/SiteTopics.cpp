/*
 * Builds the topics under a site's prefix and splits a command's topic back into serial and verb.
 */
#include "net/SiteTopics.h"

#include <QList>

QByteArray SiteTopic(const QString& site, const char* leaf) {
    return "tarvik/" + site.toUtf8() + '/' + leaf;
}

QByteArray CtrlTopic(const QString& site, std::uint16_t serial, const char* leaf) {
    return "tarvik/" + site.toUtf8() + '/' + SerialText(serial).toLatin1() + '/' + leaf;
}

std::optional<CommandTopic> ParseCommandTopic(const QString& site, const QByteArray& topic) {
    const QByteArray head = "tarvik/" + site.toUtf8() + '/';
    if (!topic.startsWith(head))
        return std::nullopt;
    const QByteArray rest = topic.mid(head.size());
    const qsizetype slash = rest.indexOf('/');
    // An empty serial level is refused, as is a topic such as tarvik/north/status, which has no
    // further level.
    if (slash <= 0)
        return std::nullopt;
    CommandTopic c;
    c.serialText = QString::fromUtf8(rest.left(slash));
    c.verb = rest.mid(slash + 1);
    bool ok = false;
    const uint value = c.serialText.toUInt(&ok, 16);
    // AB reads as hex but is not four characters long, so serial stays empty while serialText
    // keeps it.
    if (ok && c.serialText.size() == 4 && value <= 0xFFFF)
        c.serial = static_cast<std::uint16_t>(value);
    return c;
}
