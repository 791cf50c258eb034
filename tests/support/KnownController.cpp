#include "support/KnownController.h"

#include "data/SystemFile.h"

#include <cstring>

void StoreKnownController(const QString& workDir, std::uint16_t serial,
                          const std::function<void(TSystemRec&)>& edit) {
    const auto stored = ZeroRecord();
    stored->Serial = serial;
    stored->Online = 1;
    const QString name = SystemFileName(workDir, serial);
    CreateSystemFile(*stored, name);
    for (auto& u : stored->Users)
        u.ReadPending = 0;
    stored->ReadConfPending = 0;
    if (edit)
        edit(*stored);
    WriteSystemFile(*stored, name);
}
