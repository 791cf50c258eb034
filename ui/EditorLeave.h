#pragma once

#include <QEvent>
#include <QFocusEvent>

// Whether a focus loss leaves an editor for good. A popup opening over it (its own context
// menu) or another window taking the activation gives the focus back to it afterwards, so what
// it holds is not taken then: a paste from the context menu goes into the text as it stands.
inline bool LeavesEditor(const QEvent* e) {
    if (e->type() != QEvent::FocusOut)
        return false;
    const auto reason = static_cast<const QFocusEvent*>(e)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}
