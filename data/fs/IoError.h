#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// A failed file operation: the message names the file and the cause. It ends the handler
// that met it and reaches the operator in the error box. The text is UTF-8.
class IoError : public std::runtime_error {
public:
    // Takes standard strings and any string type with toStdString (the windows' strings), so
    // each caller keeps its own.
    template <class File, class Cause>
    IoError(const File& file, const Cause& cause)
        : std::runtime_error(Utf8(file) + ": " + Utf8(cause)), m_cause(Utf8(cause)) {}

    // The cause alone, without the file's name.
    const std::string& cause() const { return m_cause; }

private:
    template <class Text> static std::string Utf8(const Text& text) {
        if constexpr (std::is_convertible_v<const Text&, std::string_view>)
            return std::string(std::string_view(text));
        else
            return text.toStdString();
    }

    std::string m_cause;
};
