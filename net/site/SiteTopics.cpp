/*
 * Builds the MQTT topics of a site and takes received ones apart again. Everything lies under
 * tarvik/<site>/, followed by a controller's serial, a line or a leaf of the site, and a request
 * may carry the sender's account in front of that. The builders join their parts unchecked, so
 * names have to be checked beforehand; the parsers return nothing for a topic of another form.
 * Request topics and answers topics hold levels that a sender chose, and these pass through
 * IsSafeLevel.
 */
#include "net/site/SiteTopics.h"

#include <QList>

#include <algorithm>

// The leaf may have several levels or end in a slash, which LineTopic uses to go on from "lines/".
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
    // A site with one line reports at tarvik/<site>/status, a named line at
    // tarvik/<site>/lines/<line>/status.
    return line.isEmpty() ? SiteTopic(site, "status") : LineTopic(site, line, "status");
}

QByteArray LineStatusFilter(const QString& site) {
    // The plus matches exactly one level, the line's name.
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
    // A line is one level, so tarvik/hq/lines/a/b/status names none.
    if (line.isEmpty() || line.contains('/'))
        return std::nullopt;
    return QString::fromUtf8(line);
}

// Splits what follows the site into a serial of four hex digits and a verb, which may have several
// levels: 00A3/set/users gives serial 163 and verb "set/users".
std::optional<CommandTopic> ParseCommandTopic(const QString& site, const QByteArray& topic) {
    const QByteArray head = "tarvik/" + site.toUtf8() + '/';
    if (!topic.startsWith(head))
        return std::nullopt;
    const QByteArray rest = topic.mid(head.size());
    constexpr qsizetype digits = 4;
    // The length is tested first, so that the index is in range and at least one character is left
    // for the verb.
    if (rest.size() <= digits + 1 || rest[digits] != '/')
        return std::nullopt;
    CommandTopic c;
    for (qsizetype i = 0; i < digits; ++i) {
        const char d = rest[i];
        // Lower case is refused, which leaves each serial a single spelling in topics.
        const bool upperHex = (d >= '0' && d <= '9') || (d >= 'A' && d <= 'F');
        if (!upperHex)
            return std::nullopt;
        // Four shifts of four bits fill the 16 bits exactly: the digits 0, 0, A, 3 end as 10 * 16
        // + 3 = 163.
        c.serial = static_cast<std::uint16_t>(c.serial << 4 | (d <= '9' ? d - '0' : d - 'A' + 10));
    }
    c.verb = rest.mid(digits + 1);
    return c;
}

namespace {

// A level a sender chose, as the broker takes it in a topic: valid UTF-8 (no surrogates, no
// overlong forms) without control characters, non-characters or wildcards.
bool IsSafeLevel(const QByteArray& level) {
    if (level.isEmpty() || level.contains('+') || level.contains('#') || level.contains('/'))
        return false;
    const QString text = QString::fromUtf8(level);
    // Decoding puts a replacement character where bytes are not valid UTF-8, so encoding again
    // gives different bytes.
    if (text.toUtf8() != level)
        return false;
    // Whole code points, not UTF-16 units, so that the last test finds the two non-characters that
    // end each plane: 0x1FFFE & 0xFFFE is 0xFFFE.
    for (const uint c : text.toUcs4())
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) ||
            (c & 0xFFFE) == 0xFFFE)
            return false;
    return true;
}

} // namespace

bool IsAccountLevel(const QByteArray& level) {
    // The bound counts bytes, not characters.
    return level.size() <= kMaxAccount && IsSafeLevel(level);
}

std::optional<RequestTopic> ParseRequestTopic(const QString& site, const QByteArray& topic) {
    const QByteArray head = "tarvik/" + site.toUtf8() + '/';
    if (!topic.startsWith(head))
        return std::nullopt;
    RequestTopic r;
    QByteArray rest = topic.mid(head.size());
    if (const QByteArray by = QByteArray(kByLevel) + '/'; rest.startsWith(by)) {
        // The account ends at the next slash. Without one there is no request behind it, and the
        // topic is refused instead of being read as a verb.
        const qsizetype end = rest.indexOf('/', by.size());
        const QByteArray account = rest.mid(by.size(), end < 0 ? -1 : end - by.size());
        if (end < 0 || !IsAccountLevel(account))
            return std::nullopt;
        r.account = QString::fromUtf8(account);
        rest = rest.mid(end + 1);
    }
    // The controller's part parsed as a command topic of the site's own, so that both read a
    // serial alike.
    if (const auto c = ParseCommandTopic(site, head + rest)) {
        r.serial = c->serial;
        r.verb = c->verb;
    } else {
        // Without a valid serial the whole rest is the verb, be it "acl/get" or a mistyped serial
        // such as 00a3/resend. The verb is not compared with known ones here; that is left to the
        // caller.
        r.verb = rest;
    }
    if (r.verb.isEmpty())
        return std::nullopt;
    return r;
}

// The counterpart of ParseRequestTopic. The account is not checked, so it should be one that
// IsAccountLevel accepts, or the topic will not be read back.
QByteArray RequestTopicOf(const QString& site, const QString& account,
                          std::optional<std::uint16_t> serial, const char* verb) {
    QByteArray topic = "tarvik/" + site.toUtf8() + '/';
    if (!account.isEmpty())
        topic += QByteArray(kByLevel) + '/' + account.toUtf8() + '/';
    if (serial)
        topic += SerialText(*serial).toLatin1() + '/';
    return topic + verb;
}

std::vector<QByteArray> RequestFilters(const QString& site) {
    // acl/set comes through +/set/#: a second, overlapping filter would have the broker deliver
    // it twice.
    static constexpr const char* kLeaves[] = {"+/set/#",       "+/resend",         "+/reload",
                                              "+/history/get", "+/history/search", "history/search",
                                              "acl/get",       "acl/revoke"};
    std::vector<QByteArray> filters;
    // Each leaf is subscribed twice, plain and behind the account level, which makes 16 filters.
    // In "+/set/#" the # also matches its parent level, so acl/set comes through with nothing
    // after it.
    for (const QByteArray& by : {QByteArray(), QByteArray(kByLevel) + "/+/"})
        for (const char* leaf : kLeaves)
            filters.push_back("tarvik/" + site.toUtf8() + '/' + by + leaf);
    return filters;
}

bool IsAnswersTopic(const QString& site, const QByteArray& topic) {
    const QByteArray prefix = SiteTopic(site, kAnswersLeaf);
    if (topic.size() <= prefix.size() || topic.size() > kMaxAnswersTopic ||
        !topic.startsWith(prefix))
        return false;
    const QList<QByteArray> levels = topic.mid(prefix.size()).split('/');
    if (levels.size() > kMaxAnswersLevels)
        return false;
    // Empty levels fail as well, so a doubled or trailing slash is refused.
    return std::all_of(levels.begin(), levels.end(), IsSafeLevel);
}

bool IsAnswersTopicOf(const QString& site, const QString& account, const QByteArray& topic) {
    const QByteArray own = SiteTopic(site, kAnswersLeaf) + account.toUtf8();
    // The slash is part of the comparison, so the account "desk" does not own topics of "desk2".
    // An empty account owns none, since its prefix would match those of others.
    return !account.isEmpty() && IsAnswersTopic(site, topic) &&
           (topic == own || topic.startsWith(own + '/'));
}

// With a user the topic starts at that user's level, the form that IsAnswersTopicOf looks for;
// without one the client id comes first.
QByteArray AnswersTopic(const QString& site, const QString& user, const QString& clientId,
                        const char* leaf) {
    QByteArray topic = SiteTopic(site, kAnswersLeaf);
    if (!user.isEmpty())
        topic += user.toUtf8() + '/';
    return topic + clientId.toUtf8() + '/' + leaf;
}
