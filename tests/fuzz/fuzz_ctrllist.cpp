// ctrls.txt of any bytes: at most 32 entries, one line each, no serial beyond them.
#include "FuzzCheck.h"
#include "data/CtrlList.h"

// Feeds arbitrary bytes to ParseCtrlList and aborts on the first broken rule; the parser must also
// take every input without throwing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CtrlList list = ParseCtrlList(AsText(data, size));
    if (list.tooMany) {
        FUZZ_CHECK(list.entries.isEmpty());
        return 0;
    }
    FUZZ_CHECK(list.entries.size() <= kMaxCtrlLines);
    for (qsizetype i = 0; i < list.entries.size(); ++i) {
        const QString& entry = list.entries[i];
        FUZZ_CHECK(!entry.isEmpty());
        FUZZ_CHECK(!entry.contains(QLatin1Char('\n')) && !entry.contains(QLatin1Char('\r')));
    }
    // Serials share their index with the entries: with 3 entries, the slots from index 3 on must
    // be 0.
    for (std::size_t i = static_cast<std::size_t>(list.entries.size()); i < list.serials.size();
         ++i)
        FUZZ_CHECK(list.serials[i] == 0);
    return 0;
}
