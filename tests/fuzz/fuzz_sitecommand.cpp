// A command from the broker over any bytes: the first byte picks the verb, the rest is the
// payload. A refused command leaves the record as it was and is never taken; every answer is a
// JSON object.
#include "FuzzCheck.h"
#include "net/logger/SiteCommand.h"

#include <QJsonDocument>

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view kVerbs[] = {"set/card", "set/users", "set/settings",
                                                  "resend",   "reload",    "set/x"};
    if (size == 0)
        return 0;
    const std::string_view verb = kVerbs[data[0] % std::size(kVerbs)];
    const QByteArray payload(reinterpret_cast<const char*>(data + 1),
                             static_cast<qsizetype>(size - 1));
    auto main = std::make_unique<TSystemRec>();
    std::memset(main.get(), 0, sizeof *main);
    main->Users[7].Card = 0xAB002A01;
    main->Users[7].Name.set("Ann");
    const auto before = std::make_unique<TSystemRec>(*main);

    const CommandOutcome outcome = ApplySiteCommand(*main, verb, payload);
    if (outcome.State == CommandState::Refused) {
        FUZZ_CHECK(std::memcmp(main.get(), before.get(), sizeof *main) == 0);
        FUZZ_CHECK(!Taken(*main, outcome));
        FUZZ_CHECK(!outcome.Reason.isEmpty());
    } else {
        // The serial is never a command's to change.
        FUZZ_CHECK(main->Serial == before->Serial);
    }
    FUZZ_CHECK(QJsonDocument::fromJson(ReplyJson(outcome)).isObject());
    return 0;
}
