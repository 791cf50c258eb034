#pragma once

#include <QString>

#include <cstdint>

// A serial number as the files name it: four uppercase hexadecimal digits.
QString SerialText(std::uint16_t serial);

// A file under the working folder (the current one when empty or "."), native separators.
QString WorkFileName(const QString& workDir, const QString& relative);
