/*
 * Answers the acl requests of a site and follows the card changes it hands on until each door's
 * share has ended. Take() turns a request into a reply through get() or change(), and answer()
 * publishes it. What the desk reports later comes in through answered(), which closes the audit
 * trails and sends the asker a further reply. Both paths meet in m_trails and m_askers, which are
 * keyed by the request number the desk gives out; a number of 0 means that nothing was handed on.
 */
#include "net/logger/AclHandler.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/IoError.h"
#include "data/SiteCards.h"
#include "data/WorkFiles.h"
#include "net/logger/CommandAudit.h"
#include "net/logger/SiteCommand.h"
#include "net/logger/SiteRequest.h"
#include "net/site/AclJson.h"
#include "net/site/CommandFields.h"
#include "net/site/SiteTopics.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <string_view>

namespace {
// What a door's share changes, in its trail.
QString CompareDetail(const TDoorCompare& d) {
    return QStringLiteral("(%1 added, %2 removed, %3 changed)")
        .arg(d.Added.size())
        .arg(d.Removed.size())
        .arg(d.Changed.size());
}
// A door's share leaves its trail once it ends: later for one handed on, at once for one refused
// or failed, never for one that did nothing (unchanged, or compared by a dry run).
enum class TrailWhen { Never, Now, Later };
TrailWhen WhenTrail(const TAclDoorAnswer& door) {
    if (AwaitsTaken(door.State))
        return TrailWhen::Later;
    if (door.State == QLatin1String("refused") || door.State == QLatin1String("failed"))
        return TrailWhen::Now;
    return TrailWhen::Never;
}
} // namespace

TAclHandler::TAclHandler(TMqttClient& client, TLineSession& session, QString site,
                         TCommandAudit& audit, QObject* parent)
    : QObject(parent), m_client(client), m_site(std::move(site)), m_audit(audit), m_desk(session) {
    // Its requests come through the command handler's subscriptions (RequestFilters).
    connect(&m_desk, &TSiteCardsDesk::answered, this, &TAclHandler::answered);
}

// Failures inside become a reply instead of leaving this method, so the asker hears of a refused
// or failed request too. A verb other than acl/get goes to change(), which treats whatever is not
// acl/revoke as a set.
void TAclHandler::Take(const SiteRequest& asked) {
    const QString command = QString::fromLatin1(asked.verb);
    const MqttResponseTo& to = asked.answerTo;
    QJsonObject reply;
    std::uint64_t key = 0;
    try {
        // A request refused before it came here takes the same way out as one refused below, so
        // its reply has the same form and carries its id.
        if (!asked.refusal.isEmpty())
            throw CommandRefused(asked.refusal);
        if (command == QLatin1String("acl/get")) {
            reply = get(asked.body);
        } else {
            // change() sets key by reference, and only when it hands shares on. After a dry run or
            // an exception before that, key is still 0 and no asker is remembered below.
            const TAclAnswer first = change(command, asked.body, key);
            reply = AclAnswerJson(first, true);
            for (const TAclDoorAnswer& door : first.Doors) {
                const TrailWhen when = WhenTrail(door);
                if (when == TrailWhen::Never)
                    continue;
                // The counts are fixed from this first compare; the line written when the share
                // ends uses them, not those of the later answer.
                const Trail trail{CompareDetail(door.Compare), asked.id, to, asked.account};
                if (when == TrailWhen::Later)
                    keepTrail({key, door.Compare.Serial}, trail);
                else
                    audit(command, door, trail);
            }
        }
    } catch (const CommandRefused& e) {
        reply = {{"state", "refused"}, {"reason", QString::fromUtf8(e.what())}};
    } catch (const std::exception& e) {
        // A system file or a waiting file cannot be read: nothing is changed.
        reply = {{"state", "failed"}, {"reason", ErrorText(e)}};
        // Only failures are reported to the logger's side; a refusal is told to the asker alone.
        emit errorReport(command + QStringLiteral(": ") + ErrorText(e));
    }
    if (!asked.id.isUndefined())
        reply.insert("request", asked.id);
    // An asker is kept only while further answers are due; with nothing pending, the reply below
    // is the last one.
    if (key != 0 && reply.value(QStringLiteral("pending")).toInt() > 0) {
        // A request whose shares outlive kMaxWatched others is not answered again.
        if (m_askers.size() >= TSiteCardsDesk::kMaxWatched)
            m_askers.erase(m_askers.begin());
        m_askers[key] = {asked.id, to};
    }
    answer(command, reply, to);
}

// The map is ordered by request and then serial, so the shares of the lowest request number go
// first. A share dropped here gets no audit line, because answered() no longer finds its trail.
void TAclHandler::keepTrail(const std::pair<std::uint64_t, std::uint16_t>& share,
                            const Trail& trail) {
    // The desk gives up the oldest requests beyond its bound: their trails would never end.
    while (m_trails.size() >= kMaxTrails)
        m_trails.erase(m_trails.begin());
    m_trails[share] = trail;
}

QJsonObject TAclHandler::get(const QJsonObject& request) {
    const TCommandFields fields(request);
    static constexpr std::string_view kKnown[] = {"from"};
    fields.RefuseUnknown(kKnown);
    // A missing "from" starts at row 0; the range ends at 1048576.
    const int from = fields.WholeNumber("from", 0, 1 << 20).value_or(0);
    std::vector<int> unread;
    // The list is asked for again on each page and nothing is kept between pages, so a row number
    // may point to another card if the list changed in the meantime.
    const TSiteCardList list = m_desk.List(unread);
    QJsonObject page = AclListPage(list, unread, static_cast<std::size_t>(from), kMaxAclAnswer);
    page.insert("state", "done");
    return page;
}

// Both commands are reduced to one compare per door, so the dry run and the real change share
// everything up to the last line.
TAclAnswer TAclHandler::change(const QString& command, const QJsonObject& request,
                               std::uint64_t& key) {
    const TCommandFields fields(request);
    const bool revoke = command == QLatin1String("acl/revoke");
    static constexpr std::string_view kSetKnown[] = {"cards",  "doors",  "add",
                                                     "change", "remove", "dry"};
    static constexpr std::string_view kRevokeKnown[] = {"card", "dry"};
    if (revoke)
        fields.RefuseUnknown(kRevokeKnown);
    else
        fields.RefuseUnknown(kSetKnown);
    const bool dry = fields.Flag("dry").value_or(false);
    std::vector<TDoorCompare> doors;
    if (revoke) {
        const auto text = fields.RecordText("card", 16, TextUse::Plain);
        const auto card = text ? CardFromField(*text) : std::nullopt;
        // A missing card, a text that does not parse and card number 0 are all refused here,
        // before the desk is asked to revoke.
        if (!card || *card == 0)
            throw CommandRefused(QStringLiteral("'card' must name a card (FF:NNNNN)"));
        doors = m_desk.Revoke(*card);
    } else {
        std::vector<int> unread;
        const TSiteCardList current = m_desk.List(unread);
        // With a line name set, the request is first cut down to this line's share; without one,
        // it is used whole.
        doors = m_desk.Compare(
            AclWantedList(current, m_line.isEmpty() ? request : AclShareOfLine(request, current)));
    }
    return dry ? TSiteCardsDesk::Compared(command, doors) : m_desk.Hand(command, doors, key);
}

// Runs when the desk reports progress on a request handed on earlier, possibly several times for
// one request.
void TAclHandler::answered(std::uint64_t request, const TAclAnswer& a) {
    for (const TAclDoorAnswer& door : a.Doors) {
        const auto trail = m_trails.find({request, door.Compare.Serial});
        // An accepted share has not ended, so its trail stays for a later answer. A door without a
        // trail is passed over, which also keeps a share from being recorded twice.
        if (trail == m_trails.end() || door.State == QLatin1String("accepted"))
            continue;
        audit(a.Command, door, trail->second);
        m_trails.erase(trail);
    }
    // The trails are closed before the asker is looked up, so a request whose asker was dropped
    // for space still gets its audit lines.
    const auto it = m_askers.find(request);
    if (it == m_askers.end())
        return;
    QJsonObject reply = AclAnswerJson(a, false);
    if (!it->second.id.isUndefined())
        reply.insert("request", it->second.id);
    // Copied, because the erase below destroys the entry it comes from.
    const MqttResponseTo to = it->second.responseTo;
    if (a.Pending == 0)
        m_askers.erase(it);
    answer(a.Command, reply, to);
}

void TAclHandler::audit(const QString& command, const TAclDoorAnswer& door, const Trail& trail) {
    CommandOutcome outcome;
    outcome.Command = command.toStdString();
    // Any state other than taken and refused is recorded as failed, so callers must pass only
    // shares that have ended.
    outcome.State = door.State == QLatin1String("taken")     ? CommandState::Taken
                    : door.State == QLatin1String("refused") ? CommandState::Refused
                                                             : CommandState::Failed;
    outcome.Reason = door.Reason;
    outcome.Request = trail.id;
    outcome.Sender = trail.sender;
    // Passing true as served puts the line into the door's day log as well as on its system topic.
    m_audit.Record(door.Compare.Serial, true, outcome, trail.responseTo, trail.detail);
}

void TAclHandler::answer(const QString& command, QJsonObject reply,
                         const MqttResponseTo& responseTo) {
    reply.insert("command", command);
    // Loggers of several lines share the site's reply topics, which do not name the line, so the
    // reply itself has to.
    if (!m_line.isEmpty())
        reply.insert("line", m_line);
    const QByteArray bytes = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    // The asker's copy carries the response data with it; the copies on the site's own topics go
    // out without.
    if (!responseTo.topic.isEmpty())
        m_client.Publish(responseTo.topic, bytes, 1, false, &responseTo, kJsonContent);
    // The list names every card holder: it goes to the asker, else where only the list goes.
    if (command == QLatin1String("acl/get")) {
        // Refused and failed acl/get replies take this route as well, so they do not appear on
        // acl/reply.
        if (responseTo.topic.isEmpty())
            m_client.Publish(SiteTopic(m_site, "acl/list"), bytes, 1, false, nullptr, kJsonContent);
        return;
    }
    m_client.Publish(SiteTopic(m_site, "acl/reply"), bytes, 1, false, nullptr, kJsonContent);
}
