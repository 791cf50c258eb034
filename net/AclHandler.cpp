#include "net/AclHandler.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/IoError.h"
#include "data/SiteCards.h"
#include "data/WorkFiles.h"
#include "engine/LineSession.h"
#include "engine/SiteRecords.h"
#include "net/AclJson.h"
#include "net/CommandFields.h"
#include "net/SiteCommand.h"
#include "net/SiteTopics.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <string_view>

namespace {

QString StateText(EditState state) {
    switch (state) {
    case EditState::Accepted:
        return QStringLiteral("accepted");
    case EditState::Waiting:
        return QStringLiteral("waiting");
    case EditState::Taken:
        return QStringLiteral("taken");
    case EditState::Failed:
        return QStringLiteral("failed");
    case EditState::Refused:
        break;
    }
    return QStringLiteral("refused");
}

TSiteRecords SiteRecords(TLineSession& session) {
    const auto serials = session.ListedSerials();
    return ReadSiteRecords(session.Edits(), session.WorkDir(), serials);
}

int UnreadOf(const TDoorRecord& d) {
    if (d.Rec == nullptr)
        return static_cast<int>(kUserCount);
    int unread = 0;
    for (const TUserRec& u : d.Rec->Users)
        unread += u.ReadPending != 0 ? 1 : 0;
    return unread;
}

// A compare's answer over kMaxAclAnswer keeps its counts and drops the cards.
void Shorten(QJsonArray& doors) {
    for (qsizetype i = 0; i < doors.size(); ++i) {
        QJsonObject o = doors[i].toObject();
        for (const char* key : {"add", "remove", "change"})
            o.remove(QLatin1String(key));
        doors[i] = o;
    }
}

} // namespace

TAclHandler::TAclHandler(TMqttClient& client, TLineSession& session, QString site, QObject* parent)
    : QObject(parent), m_client(client), m_session(session), m_site(std::move(site)) {
    // acl/set comes through the controllers' +/set/# that the command handler subscribes to:
    // a second, overlapping filter would have the broker deliver it twice.
    for (const char* leaf : {"acl/get", "acl/revoke"})
        m_client.Subscribe(SiteTopic(m_site, leaf), 1);
    connect(&m_client, &TMqttClient::message, this, &TAclHandler::take);
    connect(&m_session.Edits(), &TEditDesk::answered, this, &TAclHandler::answered);
}

void TAclHandler::take(const QByteArray& topic, const QByteArray& payload,
                       const MqttDelivery& delivery) {
    QString command;
    for (const char* verb : {"acl/get", "acl/set", "acl/revoke"})
        if (topic == SiteTopic(m_site, verb))
            command = QLatin1String(verb);
    if (command.isEmpty())
        return;
    const bool get = command == QLatin1String("acl/get");
    const qsizetype bound = get ? kMaxCommandPayload : kMaxAclPayload;
    QJsonObject reply;
    const std::uint64_t key = m_nextKey++;
    try {
        if (payload.size() > bound)
            throw CommandRefused(QStringLiteral("more than %1 bytes").arg(bound));
        if (delivery.retained)
            throw CommandRefused(QStringLiteral("a retained command is not carried out"));
        const QJsonValue id = RequestId(payload);
        if (QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).size() > kMaxRequestId)
            throw CommandRefused(QStringLiteral("the 'id' is longer than %1").arg(kMaxRequestId));
        const TCommandFields fields(payload); // refuses what is not a JSON object
        const QJsonObject request = QJsonDocument::fromJson(payload).object();
        reply = get ? this->get(request) : change(command, request, key);
        if (!id.isUndefined())
            reply.insert("request", id);
    } catch (const CommandRefused& e) {
        reply = {{"state", "refused"}, {"reason", QString::fromUtf8(e.what())}};
        const QJsonValue id = RequestId(payload);
        if (payload.size() <= bound && id.isString() && id.toString().size() <= kMaxRequestId)
            reply.insert("request", id);
    } catch (const std::exception& e) {
        // A system file or a waiting file cannot be read: nothing is changed.
        reply = {{"state", "failed"}, {"reason", ErrorText(e)}};
        emit errorReport(command + QStringLiteral(": ") + ErrorText(e));
    }
    const auto it = m_requests.find(key);
    if (it != m_requests.end()) {
        it->second.id = reply.value(QStringLiteral("request"));
        it->second.responseTo = delivery.responseTo;
    }
    answer(command, reply, delivery.responseTo);
}

QJsonObject TAclHandler::get(const QJsonObject& request) {
    const TCommandFields fields(request);
    static constexpr std::string_view kKnown[] = {"from"};
    fields.RefuseUnknown(kKnown);
    const int from = fields.WholeNumber("from", 0, 1 << 20).value_or(0);
    const TSiteRecords site = SiteRecords(m_session);
    std::vector<int> unread;
    for (const TDoorRecord& d : site.Doors)
        unread.push_back(UnreadOf(d));
    QJsonObject page =
        AclListPage(SiteCardsOf(site.Doors), unread, static_cast<std::size_t>(from), kMaxAclAnswer);
    page.insert("state", "done");
    return page;
}

QJsonObject TAclHandler::change(const QString& command, const QJsonObject& request,
                                std::uint64_t key) {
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
    std::uint32_t card = 0;
    if (revoke) {
        const auto text = fields.RecordText("card", 16, TextUse::Plain);
        const auto read = text ? CardFromField(*text) : std::nullopt;
        if (!read || *read == 0)
            throw CommandRefused(QStringLiteral("'card' must name a card (FF:NNNNN)"));
        card = *read;
    }
    const TSiteRecords site = SiteRecords(m_session);
    const std::vector<TDoorCompare> doors =
        revoke ? RevokeCard(card, site.Doors)
               : CompareSiteCards(AclWantedList(SiteCardsOf(site.Doors), request), site.Doors);

    Request watched{command, {}, {}, {}};
    QJsonArray answers;
    bool refused = false;
    for (const TDoorCompare& d : doors) {
        QJsonObject o = DoorCompareJson(d);
        if (dry || !d.Differs()) {
            o.insert("state", dry ? "compared" : "unchanged");
            answers.append(o);
            continue;
        }
        const TEditAnswer a = m_session.Edits().Edit(d.Serial, d.Edit);
        o.insert("state", StateText(a.State));
        if (!a.Reason.isEmpty())
            o.insert("reason", a.Reason);
        refused = refused || a.State == EditState::Refused || a.State == EditState::Failed;
        if (a.State == EditState::Accepted || a.State == EditState::Waiting) {
            watched.pending.insert(d.Serial);
            if (m_shares.size() >= kMaxWatched)
                m_shares.erase(m_shares.begin());
            m_shares[a.Id] = {key, d.Serial};
        }
        answers.append(o);
    }
    QJsonObject reply{{"state", dry       ? "compared"
                                : refused ? "partly refused"
                                          : "accepted"},
                      {"pending", static_cast<int>(watched.pending.size())}};
    if (QJsonDocument(answers).toJson(QJsonDocument::Compact).size() > kMaxAclAnswer - 4096)
        Shorten(answers);
    reply.insert("doors", answers);
    if (!watched.pending.empty()) {
        if (m_requests.size() >= kMaxWatched)
            m_requests.erase(m_requests.begin());
        m_requests[key] = std::move(watched);
    }
    return reply;
}

void TAclHandler::answered(const TEditAnswer& a) {
    const auto share = m_shares.find(a.Id);
    if (share == m_shares.end())
        return;
    const auto it = m_requests.find(share->second.request);
    if (it == m_requests.end()) {
        m_shares.erase(share);
        return;
    }
    Request& r = it->second;
    const std::uint16_t serial = share->second.serial;
    // Accepted: a waiting share applied to the record once loaded; taken or failed follows.
    if (a.State != EditState::Accepted) {
        r.pending.erase(serial);
        m_shares.erase(share);
    }
    QJsonObject door{{"serial", SerialText(serial)}, {"state", StateText(a.State)}};
    if (!a.Reason.isEmpty())
        door.insert("reason", a.Reason);
    QJsonObject reply{{"state", StateText(a.State)},
                      {"doors", QJsonArray{door}},
                      {"pending", static_cast<int>(r.pending.size())}};
    if (!r.id.isUndefined())
        reply.insert("request", r.id);
    const QString command = r.command;
    const MqttResponseTo to = r.responseTo;
    if (r.pending.empty())
        m_requests.erase(it);
    answer(command, reply, to);
}

void TAclHandler::answer(const QString& command, QJsonObject reply,
                         const MqttResponseTo& responseTo) {
    reply.insert("command", command);
    const QByteArray bytes = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    if (IsAnswersTopic(m_site, responseTo.topic))
        m_client.Publish(responseTo.topic, bytes, 1, false, &responseTo);
    // The list names every card holder: it goes to the asker, else where only the list goes.
    if (command == QLatin1String("acl/get")) {
        if (!IsAnswersTopic(m_site, responseTo.topic))
            m_client.Publish(SiteTopic(m_site, "acl/list"), bytes, 1, false);
        return;
    }
    m_client.Publish(SiteTopic(m_site, "acl/reply"), bytes, 1, false);
}
