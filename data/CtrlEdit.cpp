#include "data/CtrlEdit.h"

#include "data/RecordMerge.h"

#include <cstdint>

bool ApplyCtrlEdit(TSystemRec& main, const TSystemRec& base, const TSystemRec& work) {
    const auto changed = [](std::uint8_t was, std::uint8_t typed, std::uint8_t now) {
        return typed != was && typed != now;
    };
    const bool confChanged =
        changed(base.DUT, work.DUT, main.DUT) || changed(base.DOT, work.DOT, main.DOT) ||
        changed(base.AT, work.AT, main.AT) || changed(base.ICS, work.ICS, main.ICS) ||
        changed(base.Options, work.Options, main.Options);
    // A serial that discovery read while the dialog was open is no reason to identify the
    // controller again.
    const bool serialTyped = work.Serial != base.Serial && work.Serial != main.Serial;
    MergeChangedFields(main, base, work, CtrlDialogFields());
    if (confChanged)
        main.SetConfLoPending = main.SetConfHiPending = 1;
    if (serialTyped) {
        main.Online = 0;
        main.Retries = kMaxRetries;
    }
    return serialTyped;
}
