#include "net/logger/CommandAudit.h"

#include "data/Ansi.h"
#include "data/IoError.h"
#include "data/WorkFiles.h"
#include "events/EventDecode.h"
#include "events/HistoryFiles.h"
#include "events/LogDrain.h"
#include "events/LogFile.h"
#include "net/logger/SiteRequest.h"
#include "net/site/SiteTopics.h"

#include <QRegularExpression>

namespace {

// What a sender wrote, as one line of at most max characters: a control character (a line end,
// an escape that a terminal acts on) becomes a blank, so that no text forges a line of its own.
QString SenderText(const QString& text, qsizetype max) {
    QString safe = text.left(max);
    for (QChar& c : safe)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) ||
            c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = ' ';
    if (text.size() > max)
        safe += QStringLiteral("...");
    return safe;
}

constexpr qsizetype kShownCorrelation = 32; // bytes, as hex
constexpr qsizetype kShownReason = 240;
constexpr qsizetype kShownVerb = 64;

QString RequestText(const CommandOutcome& outcome, const MqttResponseTo& responseTo) {
    QString text;
    if (outcome.Request.isString()) {
        text = QStringLiteral(", request \"%1\"")
                   .arg(SenderText(outcome.Request.toString(), kMaxRequestId));
    } else if (outcome.Request.isDouble()) {
        text = QStringLiteral(", request %1").arg(outcome.Request.toDouble(), 0, 'g', 17);
    } else if (!responseTo.correlation.isEmpty()) {
        const QByteArray& c = responseTo.correlation;
        text = QStringLiteral(", correlation %1%2")
                   .arg(QString::fromLatin1(c.left(kShownCorrelation).toHex()),
                        c.size() > kShownCorrelation ? QStringLiteral("...") : QString());
    }
    // Only a topic's account level names a sender; a request id names nobody.
    return text +
           (outcome.Sender.isEmpty()
                ? QStringLiteral(", sender unknown")
                : QStringLiteral(", sender \"%1\"").arg(SenderText(outcome.Sender, kMaxAccount)));
}

QString ReasonText(const CommandOutcome& outcome) {
    return SenderText(outcome.Reason, kShownReason);
}

QString Head(const CommandOutcome& outcome, const QString& detail) {
    // The verb is the topic's, which the sender chose.
    QString text = QStringLiteral("Broker command ") +
                   SenderText(QString::fromStdString(outcome.Command), kShownVerb);
    if (outcome.Position)
        text += QStringLiteral(" position %1").arg(*outcome.Position);
    if (!detail.isEmpty())
        text += ' ' + detail;
    return text;
}

QString Outcome(const CommandOutcome& outcome) {
    switch (outcome.State) {
    case CommandState::Taken:
        return QStringLiteral(" carried out");
    case CommandState::Refused:
        return QStringLiteral(" refused");
    case CommandState::Failed:
        return QStringLiteral(" failed");
    case CommandState::Accepted:
    case CommandState::Waiting:
        break;
    }
    return {};
}

} // namespace

QString AuditText(const CommandOutcome& outcome, const MqttResponseTo& responseTo,
                  const QString& detail) {
    const QString result = Outcome(outcome);
    if (result.isEmpty())
        return {};
    QString text = Head(outcome, detail) + result + RequestText(outcome, responseTo);
    if (outcome.State != CommandState::Taken && !outcome.Reason.isEmpty())
        text += QStringLiteral(": ") + ReasonText(outcome);
    return text;
}

bool IsReadTrail(const QString& systemLine) {
    static const QRegularExpression read(
        QStringLiteral(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d Broker command history/)"));
    return read.match(systemLine).hasMatch();
}

TCommandAudit::TCommandAudit(TMqttClient& client, QString site, QString workDir,
                             const IClock& clock, bool reasonsToJournal, QObject* parent)
    : QObject(parent), m_client(client), m_site(std::move(site)), m_workDir(std::move(workDir)),
      m_clock(clock), m_reasons(reasonsToJournal) {}

void TCommandAudit::Record(std::uint16_t serial, bool served, const CommandOutcome& outcome,
                           const MqttResponseTo& responseTo, const QString& detail) {
    const QString text = AuditText(outcome, responseTo, detail);
    if (text.isEmpty())
        return;
    const QDateTime now = m_clock.now();
    // One line, as the drain writes a PC message: control characters in a reason become blanks.
    const std::string line = LineSafe(ToAnsi(text));
    const bool logged = served && outcome.Command.rfind("history/", 0) != 0;
    if (logged) {
        try {
            AppendLogLine(DayLogFileName(m_workDir, serial, DateNumber(now.date())),
                          EventStamp(now) + ' ' + line);
        } catch (const IoError& e) {
            emit commandError(QStringLiteral("%1: the line of a broker command is not logged: %2")
                                  .arg(SerialText(serial), ErrorText(e)));
        }
    }
    m_client.Publish(CtrlTopic(m_site, serial, "system"),
                     FromAnsi(SysStamp(now) + ' ' + line).toUtf8(), 1, false);
    if (outcome.State == CommandState::Taken)
        return;
    // A reason the request's sender made (a card text) stays out of a journal that more people
    // read, unless events go there too; one the day log does not keep goes there.
    QString told = SerialText(serial) + QStringLiteral(": ") + Head(outcome, detail) +
                   Outcome(outcome) + RequestText(outcome, responseTo);
    if (!outcome.Reason.isEmpty())
        told += m_reasons || !logged ? QStringLiteral(": ") + ReasonText(outcome)
                                     : QStringLiteral(" (the reason is in its day log)");
    emit commandError(told);
}
