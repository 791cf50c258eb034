#include "data/CtrlList.h"

#include "data/Ansi.h"
#include "data/IntText.h"
#include "data/ReadSmallFile.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

bool IsBlank(std::string_view line) {
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if (b > ' ' && b != 0x7F)
            return false;
    }
    return true;
}

std::uint16_t SerialOf(std::string_view line) {
    const auto value = ReadIntText("$" + std::string(line));
    return value ? static_cast<std::uint16_t>(static_cast<std::uint32_t>(*value) & 0xFFFFu) : 0;
}

} // namespace

CtrlList ParseCtrlList(std::string_view text) {
    CtrlList list;
    if (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(std::string_view(kUtf8ByteOrderMark).size());
    const auto lines = SplitLines(text);
    if (lines.size() > kMaxCtrlLines) {
        list.tooMany = true;
        return list;
    }
    for (std::string_view line : lines) {
        if (IsBlank(line))
            continue;
        list.serials[static_cast<std::size_t>(list.entries.size())] = SerialOf(line);
        list.entries << FromAnsi(line);
    }
    return list;
}

CtrlList ReadCtrlList(const QString& fileName) {
    // A site may keep the list as a link to a shared one.
    const QByteArray bytes = ReadSmallFile(fileName, kMaxStartFileBytes, Links::Follow);
    return ParseCtrlList(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}
