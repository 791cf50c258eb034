#pragma once

#include "data/ControlBytes.h"

#include <QString>

#include <string>
#include <string_view>

// Record texts are Windows-1252 bytes. The windows show and take them through that code page;
// a character it lacks is stored as "?".
QString FromAnsi(std::string_view bytes);
std::string ToAnsi(const QString& text);
