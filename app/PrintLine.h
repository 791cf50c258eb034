#pragma once

#include <QString>

#include <cstdio>

// One line on the stream, flushed at once so that a reader sees it as it is added.
void PrintLine(std::FILE* stream, const QString& text);
