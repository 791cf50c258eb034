#pragma once

#include "data/SystemRec.h"
#include "support/ZeroRecord.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Writes the system file that the tool leaves for a controller it has read completely: online,
// nothing pending but the clock, then whatever edit changes.
void StoreKnownController(const QString& workDir, std::uint16_t serial,
                          const std::function<void(TSystemRec&)>& edit = {});
