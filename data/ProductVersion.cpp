#include "data/ProductVersion.h"

#include <QStringList>

QString ProductVersionText() {
#ifdef TARVIK_VERSION_TEXT
    return FormatProductVersion(TARVIK_VERSION_TEXT);
#else
    return FormatProductVersion(nullptr);
#endif
}

QString FormatProductVersion(const char* text) {
    const QString unknown = QStringLiteral("??");
    if (text == nullptr)
        return unknown;
    const QStringList parts = QString::fromLatin1(text).split(QLatin1Char('.'));
    if (parts.size() != 4)
        return unknown;
    QStringList numbers;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        if (!ok || value > 0xFFFF || part.isEmpty() || !part.at(0).isDigit())
            return unknown;
        numbers << QString::number(value);
    }
    return numbers.join(QLatin1Char('.'));
}
