// An event reply of any 14 bytes against any record: one line without a control byte, never
// dated after the PC's year, and the log file it goes to lies in Logs/<serial>/.
#include "FuzzCheck.h"
#include "data/Ansi.h"
#include "data/WorkFiles.h"
#include "events/EventDecode.h"
#include "events/LogFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>
#include <memory>

namespace {

void CheckLogFileName(std::uint16_t serial, std::string_view line) {
    static const QRegularExpression kDayFile(QStringLiteral("^\\d{8}\\.log$"));
    const QString work = QStringLiteral("/work");
    const QString name = LogFileName(work, serial, line, QDate(2026, 12, 16));
    const QFileInfo info(name);
    FUZZ_CHECK(info.path() == WorkFileName(work, QStringLiteral("Logs/") + SerialText(serial)));
    FUZZ_CHECK(kDayFile.match(info.fileName()).hasMatch());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16)
        return 0;
    const ByteString reply(reinterpret_cast<const char*>(data), 14);
    const int currentYear = 2000 + (data[14] | data[15] << 8) % 200;
    auto rec = std::make_unique<TSystemRec>();
    std::memset(rec.get(), 0, sizeof *rec);
    std::memcpy(rec.get(), data + 16, std::min(size - 16, sizeof *rec));

    const std::string line = DecodeEvent(reply, *rec, currentYear);
    for (char c : line)
        FUZZ_CHECK(!IsControlByte(static_cast<unsigned char>(c)));
    FUZZ_CHECK(line.size() >= 19);
    const int year = std::stoi(line.substr(0, 4));
    FUZZ_CHECK(year <= currentYear && year > currentYear - 4);
    CheckLogFileName(rec->Serial, line);
    CheckLogFileName(rec->Serial, AsText(data, size));
    return 0;
}
