#include "net/logger/CommandHandler.h"

#include "data/Ansi.h"
#include "data/IoError.h"
#include "engine/LineSession.h"
#include "events/HistoryFiles.h"
#include "net/logger/AclHandler.h"
#include "net/logger/HistorySearches.h"
#include "net/logger/SiteRequest.h"
#include "net/site/CommandFields.h"
#include "net/site/DayLog.h"
#include "net/site/SiteTopics.h"

#include <QRegularExpression>

#include <memory>

TCommandHandler::TCommandHandler(TMqttClient& client, TLineSession& session, QString site,
                                 bool reasonsToJournal, QObject* parent)
    : QObject(parent), m_client(client), m_session(session), m_site(std::move(site)),
      m_history([this](const HistoryAsk& ask) { sendHistory(ask); }),
      m_audit(client, m_site, session.WorkDir(), session.Clock(), reasonsToJournal) {
    connect(&m_audit, &TCommandAudit::commandError, this, &TCommandHandler::commandError);
    // A retained message comes marked so also while subscribed: it is refused then too.
    for (const QByteArray& filter : RequestFilters(m_site))
        m_client.Subscribe(filter, 1, true);
    m_searches = new THistorySearches(m_client, m_site, m_session.WorkDir(), this);
    connect(m_searches, &THistorySearches::errorReport, this, &TCommandHandler::errorReport);
    m_acl = new TAclHandler(m_client, m_session, m_site, m_audit, this);
    connect(&m_client, &TMqttClient::message, this, &TCommandHandler::take);
    connect(&m_session.Edits(), &TEditDesk::answered, this, &TCommandHandler::answered);
    // An answer the broker refused is not on its way any more: the next one goes.
    connect(&m_client, &TMqttClient::published, this, [this](int mid) { m_history.Settled(mid); });
    connect(&m_client, &TMqttClient::publishRefused, this,
            [this](int mid) { m_history.Settled(mid); });
    // A connection starts clean: the answer on its way is gone, and windows ask again.
    connect(&m_client, &TMqttClient::disconnected, this, [this] { m_history.Drop(); });
}

namespace {

CommandState StateOf(EditState state) {
    switch (state) {
    case EditState::Accepted:
        return CommandState::Accepted;
    case EditState::Waiting:
        return CommandState::Waiting;
    case EditState::Taken:
        return CommandState::Taken;
    case EditState::Failed:
        return CommandState::Failed;
    case EditState::Refused:
        break;
    }
    return CommandState::Refused;
}

// The day a history/get names as yyyymmdd: "yyyymmdd" or "yyyy-mm-dd", today when it names
// none. Anything else is refused rather than read as today: the asker would take today's
// lines for the day it meant.
int DayAsked(const QJsonObject& body, const QDate& today) {
    const TCommandFields fields(body);
    static constexpr std::string_view kKnown[] = {"date"};
    fields.RefuseUnknown(kKnown);
    const auto text = fields.RecordText("date", 64, TextUse::Plain);
    if (!text)
        return DateNumber(today);
    static const QRegularExpression form(QStringLiteral(R"(^(\d{4})(-?)(\d{2})\2(\d{2})$)"));
    const QString asked = FromAnsi(*text);
    const QRegularExpressionMatch m = form.match(asked);
    const QDate date =
        m.hasMatch() ? QDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt())
                     : QDate();
    if (!date.isValid())
        throw CommandRefused(
            QStringLiteral("'date' %1 is not a day as yyyymmdd or yyyy-mm-dd").arg(asked));
    return DateNumber(date);
}

} // namespace

void TCommandHandler::SetLine(const QString& line) {
    m_line = line;
    m_acl->SetLine(line);
    m_searches->SetLine(line);
}

void TCommandHandler::take(const QByteArray& topic, const QByteArray& payload,
                           const MqttDelivery& delivery) {
    auto request = ReadSiteRequest(m_site, topic, payload, delivery);
    if (!request)
        return;
    // A requester of a site of lines asks the next page of one line's answer of that line only.
    if (!request->serial && !m_line.isEmpty() && request->body.contains(QStringLiteral("line"))) {
        if (request->body.value(QStringLiteral("line")).toString() != m_line)
            return;
        request->body.remove(QStringLiteral("line"));
    }
    if (request->verb == "history/search")
        m_searches->Take(*request);
    else if (!request->serial)
        m_acl->Take(*request);
    else if (request->verb == "history/get" && request->refusal.isEmpty())
        askHistory(*request);
    else
        command(*request);
}

void TCommandHandler::command(const SiteRequest& request) {
    const std::uint16_t serial = *request.serial;
    const QByteArray replyTopic = CtrlTopic(m_site, serial, "reply");
    const std::string verb = request.verb.toStdString();
    const MqttResponseTo& to = request.answerTo;
    CommandOutcome outcome;
    if (!request.refusal.isEmpty()) {
        outcome = RefuseSiteCommand(verb, request.id, request.refusal);
    } else if (!m_session.Edits().Known(serial)) {
        outcome = RefuseSiteCommand(verb, request.id, QStringLiteral("unknown controller"));
    } else {
        try {
            const auto current = std::make_unique<TSystemRec>(m_session.Edits().RecordOf(serial));
            const SiteEdit parsed =
                ParseSiteCommand(*current, verb, TCommandFields(request.body), request.id);
            outcome = parsed.Outcome;
            // Kept with the answers to come: the trail of a command taken later names its sender.
            outcome.Sender = request.account;
            if (outcome.State == CommandState::Accepted) {
                const TEditAnswer a = m_session.Edits().Edit(serial, parsed.Edit);
                outcome.State = StateOf(a.State);
                outcome.Reason = a.Reason;
                if (a.State == EditState::Accepted || a.State == EditState::Waiting) {
                    // A controller that stays away keeps its edits; only the second answers
                    // are given up, oldest first, so that a flood cannot fill the memory.
                    if (m_watched.size() >= kMaxWatched)
                        m_watched.erase(m_watched.begin());
                    m_watched[a.Id] = {replyTopic, outcome, to};
                }
            }
        } catch (const std::exception& e) {
            // The controller's file cannot be read: nothing is changed.
            outcome = RefuseSiteCommand(verb, request.id, ErrorText(e));
            outcome.State = CommandState::Failed;
        }
    }
    outcome.Sender = request.account;
    answer(replyTopic, outcome, to);
}

void TCommandHandler::answered(const TEditAnswer& a) {
    const auto it = m_watched.find(a.Id);
    if (it == m_watched.end())
        return;
    Watched& w = it->second;
    w.outcome.State = StateOf(a.State);
    w.outcome.Reason = a.Reason;
    answer(w.replyTopic, w.outcome, w.responseTo);
    if (a.State != EditState::Accepted)
        m_watched.erase(it);
}

void TCommandHandler::askHistory(const SiteRequest& request) {
    const std::uint16_t serial = *request.serial;
    QString refusal;
    try {
        const HistoryAsk ask{serial, DayAsked(request.body, m_session.Clock().now().date()),
                             request.answerTo, request.account};
        if (!m_history.Offer(ask))
            refusal = QStringLiteral("busy");
    } catch (const CommandRefused& e) {
        refusal = QString::fromUtf8(e.what());
    }
    if (!refusal.isEmpty()) {
        CommandOutcome refused = RefuseSiteCommand("history/get", request.id, refusal);
        refused.Sender = request.account;
        answer(CtrlTopic(m_site, serial, "reply"), refused, request.answerTo);
    }
}

void TCommandHandler::sendHistory(const HistoryAsk& ask) {
    QByteArray day;
    try {
        day = DayLogUtf8(DayLogTail(m_session.WorkDir(), ask.serial, ask.date));
    } catch (const IoError& e) {
        emit errorReport(ErrorText(e));
    }
    CommandOutcome sent;
    sent.Command = "history/get";
    sent.State = CommandState::Taken;
    sent.Sender = ask.sender;
    m_audit.Record(ask.serial, m_session.Edits().Known(ask.serial), sent, ask.responseTo,
                   QStringLiteral("day %1").arg(ask.date));
    if (!ask.responseTo.topic.isEmpty())
        m_history.OnWay(
            m_client.Publish(ask.responseTo.topic, day, 1, false, &ask.responseTo, kTextContent));
    else
        m_history.OnWay(m_client.Publish(CtrlTopic(m_site, ask.serial, "history"), day, 1, false,
                                         nullptr, kTextContent));
}

void TCommandHandler::answer(const QByteArray& replyTopic, const CommandOutcome& outcome,
                             const MqttResponseTo& responseTo) {
    // The reply topic names the controller; the last answer of a command leaves its trail.
    if (const auto c = ParseCommandTopic(m_site, replyTopic))
        m_audit.Record(c->serial, m_session.Edits().Known(c->serial), outcome, responseTo);
    const QByteArray reply = ReplyJson(outcome);
    m_client.Publish(replyTopic, reply, 1, false, nullptr, kJsonContent);
    if (!responseTo.topic.isEmpty())
        m_client.Publish(responseTo.topic, reply, 1, false, &responseTo, kJsonContent);
}
