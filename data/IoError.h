#pragma once

#include "data/fs/IoError.h"

#include <QString>

#include <exception>

// The operator's text of any error raised here: IoError texts are UTF-8.
inline QString ErrorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
