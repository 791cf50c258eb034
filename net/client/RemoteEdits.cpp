/*
 * Builds the JSON commands for edited users and settings by comparing the record before the edit
 * with the one after. Only differences go in, so values the edit left alone are not sent back over
 * newer ones. Nothing is sent from here: TRemoteSite drops an empty result and publishes the
 * others.
 */
#include "net/client/RemoteEdits.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/UsersEdit.h"
#include "net/site/SettingsKeys.h"

#include <QJsonArray>

#include <iterator>
#include <utility>

namespace {

QString Key(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

QJsonObject ChangedUser(const TUserRec& base, const TUserRec& work) {
    QJsonObject o;
    if (base.Card != work.Card)
        // An empty text deletes the card.
        o.insert(QStringLiteral("card"), QString::fromLatin1(CardToText(work.Card)));
    static constexpr std::pair<const char*, ShortString<30> TUserRec::*> kTexts[] = {
        {"name", &TUserRec::Name},
        {"udf1", &TUserRec::Udf1},
        {"udf2", &TUserRec::Udf2},
        {"udf3", &TUserRec::Udf3},
    };
    // Compared as the stored ANSI text and converted only for sending; a text that was cleared
    // differs too and goes out empty.
    for (const auto& [key, field] : kTexts)
        if ((base.*field).str() != (work.*field).str())
            o.insert(QLatin1String(key), FromAnsi((work.*field).str()));
    return o;
}

} // namespace

QJsonObject UsersCommand(const TUsersEdit& edit) {
    QJsonArray positions;
    for (std::size_t p = 0; p < kUserCount; ++p) {
        QJsonObject o = ChangedUser(edit.Base.Users[p], edit.Work.Users[p]);
        // The flags count without any changed text: position 7 with only its send flag set gives
        // {"send": true, "position": 7}.
        if (edit.SendSet[p])
            o.insert(QStringLiteral("send"), true);
        if (edit.ReadSet[p])
            o.insert(QStringLiteral("read"), true);
        // Must come before the position is inserted, or no object would be empty and all
        // kUserCount positions would be sent.
        if (o.isEmpty())
            continue;
        o.insert(QStringLiteral("position"), static_cast<int>(p));
        positions.append(o);
    }
    return QJsonObject{{QStringLiteral("positions"), positions}};
}

QJsonObject SettingsCommand(const TSystemRec& base, const TSystemRec& work) {
    QJsonObject o;
    if (base.Name.str() != work.Name.str())
        o.insert(QStringLiteral("name"), FromAnsi(work.Name.str()));
    if (base.InArea.str() != work.InArea.str())
        o.insert(QStringLiteral("in-area"), FromAnsi(work.InArea.str()));
    if (base.OutArea.str() != work.OutArea.str())
        o.insert(QStringLiteral("out-area"), FromAnsi(work.OutArea.str()));
    for (const DoorByte& b : kDoorBytes)
        if (base.*b.field != work.*b.field)
            o.insert(Key(b.key), work.*b.field);
    // Bit by bit, so each option travels under its own key: Options 5 (101) against 6 (110) sends
    // bit 0 as false and bit 1 as true, and leaves out bit 2.
    for (unsigned bit = 0; bit < std::size(kOptionBits); ++bit) {
        const bool was = (base.Options >> bit & 1u) != 0;
        const bool is = (work.Options >> bit & 1u) != 0;
        if (was != is)
            o.insert(Key(kOptionBits[bit]), is);
    }
    return o;
}
