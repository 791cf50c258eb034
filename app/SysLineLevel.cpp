/*
 * Sorts a system message by its wording into a journal level and the controller it concerns. The
 * serial and the time in front are taken off before the wording is compared with fixed texts.
 * m_lost carries over from call to call, so the level of a line can depend on those before it.
 */
#include "app/SysLineLevel.h"

#include <QRegularExpression>

std::optional<std::uint16_t> PrefixController(const QString& text) {
    static const QRegularExpression prefix(QStringLiteral("^([0-9A-F]{4}): "));
    const QRegularExpressionMatch m = prefix.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return static_cast<std::uint16_t>(m.captured(1).toUInt(nullptr, 16));
}

SysLineLevel TSysLineLevels::Of(const QString& line) {
    static const QRegularExpression shape(
        QStringLiteral(R"(^(?:[0-9A-F]{4}: )?(?:\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )?(.*)$)"),
        QRegularExpression::DotMatchesEverythingOption);
    const QString text = shape.match(line).captured(1);
    SysLineLevel level;
    level.controller = PrefixController(line);
    if (!level.controller)
        level.controller = m_selected;
    static const QRegularExpression portBack(QStringLiteral("^COM PORT .* open again$"));
    if (text.startsWith(QLatin1String("Cannot open COM PORT"))) {
        // Replaces the whole level, dropping the controller set above: a port message is about the
        // line, even when a controller is selected.
        level = {Priority::Warning, std::nullopt};
    } else if (portBack.match(text).hasMatch()) {
        level = {Priority::Notice, std::nullopt};
    } else if (text.startsWith(QLatin1String("Controller not found")) ||
               text.startsWith(QLatin1String("Controller communication faild"))) {
        level.priority = Priority::Warning;
        if (level.controller)
            m_lost.insert(*level.controller);
    } else if (text.startsWith(QLatin1String("Controller found"))) {
        // erase gives 1 only for a serial in m_lost: after "00AB: Controller not found", the first
        // "00AB: Controller found" is a notice, while a repeat or a first discovery stays Info.
        if (level.controller && m_lost.erase(*level.controller) != 0)
            level.priority = Priority::Notice;
    } else if (text == QLatin1String("Event log written again")) {
        level.priority = Priority::Notice;
    }
    return level;
}
