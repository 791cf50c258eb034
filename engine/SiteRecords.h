#pragma once

#include "data/SiteCards.h"
#include "data/SystemRec.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TEditDesk;

// The controllers of ctrls.txt with their records as their edits will find them (the loaded
// record or the system file, with the edits waiting for it); a controller that has neither was
// never read and has no record. Each serial once, in the list's order; 0 is no entry.
struct TSiteRecords {
    std::vector<std::unique_ptr<TSystemRec>> Recs;
    std::vector<TDoorRecord> Doors;
};

// Raises IoError when a system file or a waiting file cannot be read.
TSiteRecords ReadSiteRecords(const TEditDesk& desk, const QString& workDir,
                             std::span<const std::uint16_t> serials);
