#pragma once

#include <QString>

#include <stdexcept>

// A failed file operation: the message names the file and the cause. It ends the handler
// that met it and reaches the operator in the error box.
class IoError : public std::runtime_error {
public:
    IoError(const QString& file, const QString& cause)
        : std::runtime_error((file + QStringLiteral(": ") + cause).toStdString()) {}
};

// The operator's text of any error raised here: IoError texts are UTF-8.
inline QString ErrorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
