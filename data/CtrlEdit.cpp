#include "data/CtrlEdit.h"

#include "data/RecordEdit.h"

bool ApplyCtrlEdit(TSystemRec& main, const TSystemRec& base, const TSystemRec& work) {
    const TRecordEdit edit = CtrlEditOf(base, work);
    // A serial that discovery read while the dialog was open is no reason to identify the
    // controller again.
    const bool serialTyped = ApplyRecordEdit(main, edit).SerialTyped;
    if (serialTyped)
        TakeForIdentification(main, *edit.Serial);
    return serialTyped;
}
