#include "net/site/SiteTopics.h"

#include <QList>

QByteArray SiteTopic(const QString& site, const char* leaf) {
    return "tarvik/" + site.toUtf8() + '/' + leaf;
}

QByteArray CtrlTopic(const QString& site, std::uint16_t serial, const char* leaf) {
    return "tarvik/" + site.toUtf8() + '/' + SerialText(serial).toLatin1() + '/' + leaf;
}

QByteArray LineTopic(const QString& site, const QString& line, const char* leaf) {
    return SiteTopic(site, "lines/") + line.toUtf8() + '/' + leaf;
}

QByteArray StatusTopic(const QString& site, const QString& line) {
    return line.isEmpty() ? SiteTopic(site, "status") : LineTopic(site, line, "status");
}

QByteArray LineStatusFilter(const QString& site) {
    return SiteTopic(site, "lines/+/status");
}

std::optional<QString> LineOfStatus(const QString& site, const QByteArray& topic) {
    return LineOfTopic(site, topic, "status");
}

std::optional<QString> LineOfTopic(const QString& site, const QByteArray& topic, const char* leaf) {
    const QByteArray head = SiteTopic(site, "lines/");
    const QByteArray tail = QByteArray("/") + leaf;
    if (!topic.startsWith(head) || !topic.endsWith(tail))
        return std::nullopt;
    const QByteArray line = topic.mid(head.size(), topic.size() - head.size() - tail.size());
    if (line.isEmpty() || line.contains('/'))
        return std::nullopt;
    return QString::fromUtf8(line);
}

std::optional<CommandTopic> ParseCommandTopic(const QString& site, const QByteArray& topic) {
    const QByteArray head = "tarvik/" + site.toUtf8() + '/';
    if (!topic.startsWith(head))
        return std::nullopt;
    const QByteArray rest = topic.mid(head.size());
    constexpr qsizetype digits = 4;
    if (rest.size() <= digits + 1 || rest[digits] != '/')
        return std::nullopt;
    CommandTopic c;
    for (qsizetype i = 0; i < digits; ++i) {
        const char d = rest[i];
        const bool upperHex = (d >= '0' && d <= '9') || (d >= 'A' && d <= 'F');
        if (!upperHex)
            return std::nullopt;
        c.serial = static_cast<std::uint16_t>(c.serial << 4 | (d <= '9' ? d - '0' : d - 'A' + 10));
    }
    c.verb = rest.mid(digits + 1);
    return c;
}

bool IsAnswersTopic(const QString& site, const QByteArray& topic) {
    const QByteArray prefix = SiteTopic(site, kAnswersLeaf);
    if (topic.size() <= prefix.size() || topic.size() > kMaxAnswersTopic ||
        !topic.startsWith(prefix))
        return false;
    const QByteArray below = topic.mid(prefix.size());
    const QList<QByteArray> levels = below.split('/');
    if (levels.size() > kMaxAnswersLevels)
        return false;
    for (const QByteArray& level : levels)
        if (level.isEmpty() || level.contains('+') || level.contains('#'))
            return false;
    // Valid UTF-8 (no surrogates, no overlong forms) without control characters or
    // non-characters, as the broker takes a topic.
    const QString text = QString::fromUtf8(below);
    if (text.toUtf8() != below)
        return false;
    for (const uint c : text.toUcs4())
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) ||
            (c & 0xFFFE) == 0xFFFE)
            return false;
    return true;
}

QByteArray AnswersTopic(const QString& site, const QString& user, const QString& clientId,
                        const char* leaf) {
    QByteArray topic = SiteTopic(site, kAnswersLeaf);
    if (!user.isEmpty())
        topic += user.toUtf8() + '/';
    return topic + clientId.toUtf8() + '/' + leaf;
}
