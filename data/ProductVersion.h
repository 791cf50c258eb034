#pragma once

#include <QString>

// The product version the build embeds (TARVIK_VERSION_TEXT), or "??" without one.
QString ProductVersionText();

// "%u.%u.%u.%u" when text holds four unsigned 16-bit numbers separated by points; "??" for a
// missing or malformed text.
QString FormatProductVersion(const char* text);
