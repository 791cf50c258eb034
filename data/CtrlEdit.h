#pragma once

#include "data/SystemRec.h"

// OK of the controller dialog. base is the main record as the showing took it, work the
// dialog's copy. What the showing changed goes into main. A door setting that it changed, and
// that main does not hold already, sets both SetConf flags; a serial typed in this showing takes
// the controller offline for identification (Online 0, Retries 8). The flags are written
// whatever main holds: a task may have cleared them since the showing began. Returns true when
// a serial was typed.
bool ApplyCtrlEdit(TSystemRec& main, const TSystemRec& base, const TSystemRec& work);
