#include "net/CommandHandler.h"

#include "data/IoError.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"
#include "events/HistoryFiles.h"
#include "net/DayLog.h"
#include "net/SiteTopics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

TCommandHandler::TCommandHandler(TMqttClient& client, TLineSession& session, QString site,
                                 QObject* parent)
    : QObject(parent), m_client(client), m_session(session), m_site(std::move(site)) {
    for (const char* leaf : {"+/set/#", "+/resend", "+/reload", "+/history/get"})
        m_client.Subscribe(SiteTopic(m_site, leaf), 1);
    connect(&m_client, &TMqttClient::message, this, &TCommandHandler::take);
}

void TCommandHandler::take(const QByteArray& topic, const QByteArray& payload,
                           const MqttDelivery& delivery) {
    const auto command = ParseCommandTopic(m_site, topic);
    if (!command)
        return;
    const QByteArray replyTopic =
        "tarvik/" + m_site.toUtf8() + '/' + command->serialText.toUtf8() + "/reply";
    const std::string verb = command->verb.toStdString();
    if (command->verb == "history/get") {
        answerHistory(*command, payload, delivery.responseTo);
        return;
    }
    TfrmComms* comms = command->serial ? m_session.EngineOf(*command->serial) : nullptr;
    CommandOutcome outcome;
    if (delivery.retained)
        // The broker keeps it for every new subscriber: it would be carried out again at every
        // start.
        outcome = RefuseSiteCommand(verb, payload,
                                    QStringLiteral("a retained command is not carried out"));
    else if (comms == nullptr)
        outcome = RefuseSiteCommand(verb, payload, QStringLiteral("unknown controller"));
    else
        outcome = ApplySiteCommand(comms->MainRec(), verb, payload);
    answer(replyTopic, outcome, delivery.responseTo);
    if (outcome.State != CommandState::Accepted)
        return;
    try {
        comms->SaveEditedRecord();
    } catch (const IoError& e) {
        emit errorReport(ErrorText(e));
    }
    // A controller that stays away keeps its commands' flags set; only their second answers are
    // given up, oldest first, so that a flood of commands cannot fill the memory.
    if (m_watched.size() >= kMaxWatched)
        m_watched.erase(m_watched.begin());
    m_watched.push_back({replyTopic, *command->serial, outcome, delivery.responseTo});
    CheckTaken();
}

void TCommandHandler::answerHistory(const CommandTopic& command, const QByteArray& payload,
                                    const MqttResponseTo& responseTo) {
    const QByteArray topic =
        "tarvik/" + m_site.toUtf8() + '/' + command.serialText.toUtf8() + "/history";
    QByteArray day;
    if (command.serial) {
        const QJsonObject request = QJsonDocument::fromJson(payload).object();
        const QString date = request.value(QStringLiteral("date")).toString();
        static const QRegularExpression digits(QStringLiteral("^\\d{8}$"));
        const int when = digits.match(date).hasMatch() ? date.toInt()
                                                       : DateNumber(m_session.Clock().now().date());
        try {
            day = DayLogTail(m_session.WorkDir(), *command.serial, when);
        } catch (const IoError& e) {
            emit errorReport(ErrorText(e));
        }
    }
    if (responseTo.topic.isEmpty())
        m_client.Publish(topic, day, 1, false);
    else
        m_client.Publish(responseTo.topic, day, 1, false, &responseTo);
}

void TCommandHandler::CheckTaken() {
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        const TfrmComms* comms = m_session.EngineOf(it->serial);
        if (comms == nullptr || !Taken(comms->MainRec(), it->outcome)) {
            ++it;
            continue;
        }
        it->outcome.State = CommandState::Taken;
        answer(it->replyTopic, it->outcome, it->responseTo);
        it = m_watched.erase(it);
    }
}

void TCommandHandler::answer(const QByteArray& replyTopic, const CommandOutcome& outcome,
                             const MqttResponseTo& responseTo) {
    const QByteArray reply = ReplyJson(outcome);
    m_client.Publish(replyTopic, reply, 1, false);
    if (!responseTo.topic.isEmpty())
        m_client.Publish(responseTo.topic, reply, 1, false, &responseTo);
}
