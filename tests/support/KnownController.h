#pragma once

#include "data/SystemRec.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// An all-zero record, as the main system record is at program start.
std::unique_ptr<TSystemRec> ZeroRecord();

// Writes the system file that the tool leaves for a controller it has read completely: online,
// nothing pending but the clock, then whatever edit changes.
void StoreKnownController(const QString& workDir, std::uint16_t serial,
                          const std::function<void(TSystemRec&)>& edit = {});
