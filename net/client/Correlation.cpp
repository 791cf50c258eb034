/*
 * Draws four 32-bit words from the system's random generator and returns them as 32 hex
 * characters.
 */
#include "net/client/Correlation.h"

#include <QRandomGenerator>

#include <array>

QByteArray NewCorrelation() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()),
                      static_cast<qsizetype>(sizeof words))
        .toHex();
}
