#pragma once

#include "data/SystemRec.h"

#include <cstring>
#include <memory>

// An all-zero record, as the main system record is at program start.
inline std::unique_ptr<TSystemRec> ZeroRecord() {
    auto rec = std::make_unique<TSystemRec>();
    std::memset(static_cast<void*>(rec.get()), 0, sizeof *rec);
    return rec;
}
