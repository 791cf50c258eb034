// A history search from the broker over any bytes: the first byte says whether it came on a
// controller's topic. Refused with a reason, or a page of 1 to 1000 rows whose request, made
// again from what was read, reads back as the same search.
#include "FuzzCheck.h"
#include "net/site/CommandFields.h"
#include "net/site/HistoryPage.h"

#include <QJsonDocument>

#include <cstring>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::optional<std::uint16_t> serial =
        (data[0] & 1) != 0 ? std::optional<std::uint16_t>(0x00AB) : std::nullopt;
    const QByteArray payload(reinterpret_cast<const char*>(data + 1),
                             static_cast<qsizetype>(size - 1));
    HistoryPageAsk ask;
    try {
        ask = ParseHistoryPageAsk(payload, serial);
    } catch (const CommandRefused& e) {
        FUZZ_CHECK(std::strlen(e.what()) > 0);
        return 0;
    }
    FUZZ_CHECK(ask.size >= 1 && ask.size <= kMaxPageRows);
    FUZZ_CHECK(ask.skip >= 0);
    const QByteArray again = QJsonDocument(HistoryPageRequest(ask.query, ask.size)).toJson();
    const HistoryPageAsk back = ParseHistoryPageAsk(again, std::nullopt);
    FUZZ_CHECK(back.size == ask.size);
    const HistoryQuery& a = ask.query;
    const HistoryQuery& b = back.query;
    FUZZ_CHECK(a.from == b.from && a.to == b.to && a.controllers == b.controllers);
    FUZZ_CHECK(a.card == b.card && a.holder == b.holder && a.kind == b.kind && a.text == b.text);
    return 0;
}
