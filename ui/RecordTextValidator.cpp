#include "ui/RecordTextValidator.h"

namespace {

bool Refused(QChar c) {
    const char16_t u = c.unicode();
    return u == u';' || u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

bool LineBreak(QChar c) {
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

} // namespace

QValidator::State TRecordTextValidator::validate(QString& input, int& pos) const {
    // A paste leaves the cursor after what it inserted.
    while (pos > 0 && LineBreak(input.at(pos - 1))) {
        input.remove(pos - 1, 1);
        --pos;
    }
    for (QChar c : input)
        if (Refused(c))
            return Invalid;
    return Acceptable;
}

QString TRecordTextValidator::Editable(QString stored) {
    for (QChar& c : stored)
        if (Refused(c))
            c = c == QLatin1Char(';') ? QLatin1Char(',') : QLatin1Char(' ');
    return stored;
}
