// bench_site_compare [RUNS]: the site card list of 32 doors with all 512 positions taken, about
// 6400 cards shared among the doors, compared with the records after the list was changed (two
// cards in twenty left out of a door, one in twenty added to one, one in twenty renamed). Prints
// the median and the slowest of RUNS (default 21) for the compare alone, for the CSV's parse and
// compare (what `tarvik acl compare` does besides reading files), and for the export.
#include "data/SiteCards.h"
#include "support/KnownController.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDoors = 32;
constexpr std::uint32_t kSiteCards = 6400;

struct Site {
    std::vector<std::unique_ptr<TSystemRec>> recs;
    std::vector<TDoorRecord> doors;
};

Site MakeSite() {
    Site site;
    for (int d = 0; d < kDoors; ++d) {
        site.recs.push_back(ZeroRecord());
        TSystemRec& rec = *site.recs.back();
        rec.Name.set("Door " + std::to_string(d));
        for (int p = 0; p < kUserCount; ++p) {
            const std::uint32_t number =
                (static_cast<std::uint32_t>(d) * 200 + static_cast<std::uint32_t>(p)) % kSiteCards;
            rec.Users[p].Card = (0x0C0000u + number) << 8 | 1u;
            rec.Users[p].Name.set("Holder " + std::to_string(number));
            rec.Users[p].Udf1.set("Dept " + std::to_string(number % 17));
        }
        site.doors.push_back({static_cast<std::uint16_t>(0x1000 + d), site.recs.back().get()});
    }
    return site;
}

void Change(TSiteCardList& list) {
    for (std::size_t i = 0; i < list.Cards.size(); ++i) {
        TSiteCard& c = list.Cards[i];
        const std::size_t d = i % kDoors;
        if (i % 20 == 0 || i % 20 == 3)
            c.Doors[d] = false;
        else if (i % 20 == 7 && !c.Doors[d])
            c.Doors[d] = true;
        if (i % 20 == 13)
            c.Name += " (new)";
    }
}

template <typename F> void Measure(const char* what, int runs, F&& run) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        run();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s median %8.2f ms   slowest %8.2f ms\n", what, ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const Site site = MakeSite();
    TSiteCardList list = SiteCardsOf(site.doors);
    Change(list);
    const std::string csv = SiteCardsToCsv(list);

    std::size_t added = 0, removed = 0, changed = 0, full = 0;
    for (const TDoorCompare& d : CompareSiteCards(list, site.doors)) {
        added += d.Added.size();
        removed += d.Removed.size();
        changed += d.Changed.size();
        full += d.NoRoom.empty() ? 0 : 1;
    }
    std::printf("%d doors x %d positions, %zu cards in the list, CSV %zu bytes\n", kDoors,
                kUserCount, list.Cards.size(), csv.size());
    std::printf("per compare: %zu added, %zu removed, %zu texts changed, %zu doors without room\n",
                added, removed, changed, full);

    std::size_t sink = 0;
    Measure("compare", runs, [&] { sink += CompareSiteCards(list, site.doors).size(); });
    Measure("parse CSV and compare", runs, [&] {
        const TSiteCsv parsed = ParseSiteCardsCsv(csv);
        sink += CompareSiteCards(parsed.List, site.doors).size();
    });
    Measure("list of the records, export", runs,
            [&] { sink += SiteCardsToCsv(SiteCardsOf(site.doors)).size(); });
    return sink == 0 ? 1 : 0;
}
