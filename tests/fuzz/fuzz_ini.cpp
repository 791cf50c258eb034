// tarvik.ini of any bytes: the port name is its first line as it stands, without a byte order
// mark in front and line ends behind, and reading a file that is there never fails.
#include "FuzzFile.h"
#include "engine/frmCommsU.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = WriteFuzzFile(QStringLiteral("tarvik.ini"), data, size);
    const QString port = ReadPortName(name);
    FUZZ_CHECK(!port.contains(QLatin1Char('\n')));
    FUZZ_CHECK(!port.endsWith(QLatin1Char('\r')));

    std::string_view first = AsText(data, size);
    first = first.substr(0, first.find('\n'));
    if (first.substr(0, 3) == "\xEF\xBB\xBF")
        first.remove_prefix(3);
    while (!first.empty() && first.back() == '\r')
        first.remove_suffix(1);
    FUZZ_CHECK(port == QString::fromLocal8Bit(first.data(), static_cast<qsizetype>(first.size())));
    return 0;
}
