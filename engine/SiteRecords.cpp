#include "engine/SiteRecords.h"

#include "data/SystemFile.h"
#include "engine/EditDesk.h"

#include <QFileInfo>

#include <set>

TSiteRecords ReadSiteRecords(const TEditDesk& desk, const QString& workDir,
                             std::span<const std::uint16_t> serials) {
    TSiteRecords site;
    std::set<std::uint16_t> seen;
    for (const std::uint16_t serial : serials) {
        if (serial == 0 || !seen.insert(serial).second)
            continue;
        TDoorRecord door{serial, nullptr};
        if (desk.Loaded(serial) || QFileInfo::exists(SystemFileName(workDir, serial))) {
            site.Recs.push_back(std::make_unique<TSystemRec>(desk.RecordOf(serial)));
            door.Rec = site.Recs.back().get();
        }
        site.Doors.push_back(door);
    }
    return site;
}
