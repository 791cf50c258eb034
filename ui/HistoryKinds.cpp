/*
 * Gives each event kind the phrase that the history table shows for it.
 */
#include "ui/HistoryKinds.h"

QString KindLabel(EventKind kind) {
    // There is no default label, so a compiler that checks enum switches can warn when a new kind
    // has no phrase.
    switch (kind) {
    case EventKind::Granted:
        return QStringLiteral("Access granted");
    case EventKind::Denied:
        return QStringLiteral("Access denied");
    case EventKind::Door:
        return QStringLiteral("Alarm start: door forced or left open");
    case EventKind::Alarm:
        return QStringLiteral("Alarm end: reset or restored");
    case EventKind::Rex:
        return QStringLiteral("Exit button (REX)");
    case EventKind::Enroll:
        return QStringLiteral("Card enrolled");
    case EventKind::Delete:
        return QStringLiteral("Card deleted");
    case EventKind::Unit:
        return QStringLiteral("Controller: power, programming, memory");
    case EventKind::Other:
        return QStringLiteral("Other controller event");
    case EventKind::Pc:
        return QStringLiteral("Message of the PC");
    // Leaves the switch for the last return, which also answers for a value outside the
    // enumerators.
    case EventKind::Text:
        break;
    }
    return QStringLiteral("Line without a time");
}
