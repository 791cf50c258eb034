// A system file of any bytes: loads exactly when it holds a whole record, and what loads
// saves back to the same bytes.
#include "FuzzFile.h"
#include "data/IoError.h"
#include "data/SystemFile.h"

#include <QFile>

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = WriteFuzzFile(QStringLiteral("00AB.sdf"), data, size);
    auto rec = std::make_unique<TSystemRec>();
    std::memset(rec.get(), 0, sizeof *rec);
    try {
        LoadSystemFile(*rec, name);
    } catch (const IoError& e) {
        FUZZ_CHECK(size < sizeof *rec);
        FUZZ_CHECK(std::strstr(e.what(), "00AB.sdf: ") != nullptr);
        return 0;
    }
    FUZZ_CHECK(size >= sizeof *rec);
    FUZZ_CHECK(rec->SetClockPending == 1);
    auto expected = std::make_unique<TSystemRec>();
    std::memcpy(expected.get(), data, sizeof *expected);
    expected->SetClockPending = 1;
    FUZZ_CHECK(std::memcmp(rec.get(), expected.get(), sizeof *rec) == 0);

    WriteSystemFile(*rec, name);
    QFile f(name);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    const QByteArray back = f.readAll();
    FUZZ_CHECK(back.size() == static_cast<qsizetype>(sizeof *rec));
    FUZZ_CHECK(std::memcmp(back.constData(), rec.get(), sizeof *rec) == 0);
    return 0;
}
