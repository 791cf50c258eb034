// A site card change from the broker over any bytes: refused, or a list of some of the site's own
// doors with each card once and valid, whose compare leaves the other doors alone, places every
// card it adds at a position of its door once, and whose answer reads back door for door.
#include "FuzzCheck.h"
#include "data/SiteCards.h"
#include "net/site/AclJson.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace {

std::unique_ptr<TSystemRec> Door(const char* name) {
    auto rec = std::make_unique<TSystemRec>();
    std::memset(rec.get(), 0, sizeof *rec);
    rec->Name.set(name);
    return rec;
}

// Two doors with room and one without: Ann at both, Bob at the front, the last door full.
struct Site {
    std::unique_ptr<TSystemRec> front = Door("Front"), store = Door("Store"), full = Door("Full");
    std::vector<TDoorRecord> doors;
    TSiteCardList list;
    Site() {
        front->Users[0].Card = 0x0C000101;
        front->Users[0].Name.set("Ann");
        front->Users[1].Card = 0x0C000201;
        front->Users[1].Name.set("Bob");
        store->Users[5].Card = 0x0C000101;
        for (int i = 0; i < kUserCount; ++i)
            full->Users[i].Card = 0x0D000001u + (static_cast<std::uint32_t>(i) << 8);
        doors = {{0x00AB, front.get()}, {0x1A2B, store.get()}, {0x2C3D, full.get()}};
        list = SiteCardsOf(doors);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Site site;
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!doc.isObject())
        return 0;
    TSiteCardList wanted;
    try {
        wanted = AclWantedList(site.list, doc.object());
    } catch (const CommandRefused& e) {
        FUZZ_CHECK(std::strlen(e.what()) > 0);
        return 0;
    }
    std::set<std::uint16_t> columns;
    for (const TSiteDoor& door : wanted.Doors) {
        FUZZ_CHECK(std::find(site.list.Doors.begin(), site.list.Doors.end(), door) !=
                   site.list.Doors.end());
        FUZZ_CHECK(columns.insert(door.Serial).second);
    }
    std::set<std::uint32_t> keys;
    for (const TSiteCard& card : wanted.Cards) {
        FUZZ_CHECK((card.Card & 1) != 0);
        FUZZ_CHECK(keys.insert(CardKey(card.Card)).second);
        FUZZ_CHECK(card.Doors.size() == wanted.Doors.size());
    }
    const std::vector<TDoorCompare> compare = CompareSiteCards(wanted, site.doors);
    FUZZ_CHECK(compare.size() == site.doors.size());
    for (std::size_t d = 0; d < compare.size(); ++d) {
        if (columns.count(compare[d].Serial) == 0)
            FUZZ_CHECK(!compare[d].InList && !compare[d].Differs());
        std::set<int> placed;
        for (const TCardAt& at : compare[d].Added) {
            FUZZ_CHECK(at.Position >= 0 && at.Position < kUserCount);
            FUZZ_CHECK(placed.insert(at.Position).second);
        }
        // The full door takes nothing new: what it cannot take is named.
        if (site.doors[d].Rec == site.full.get())
            FUZZ_CHECK(compare[d].Added.size() <= compare[d].Removed.size());
    }
    const TAclAnswer answer = TSiteCardsDesk::Compared(QStringLiteral("acl/set"), compare);
    FUZZ_CHECK(ReadAclAnswer(AclAnswerJson(answer, true)).Doors.size() == compare.size());
    return 0;
}
