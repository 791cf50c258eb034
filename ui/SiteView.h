#pragma once

#include "data/SystemRec.h"

class THistorySource;
struct TUsersEdit;

// What the main window and its dialogs ask of the site they show: the line of this PC (the
// session) or a logger reached through the broker. The window itself knows neither.
class ISiteView {
public:
    virtual ~ISiteView() = default;

    // The start-up, on the window's first activation: the controller list, the first choice.
    virtual void Activate() = 0;
    // Select CTRL: the operator chooses another controller.
    virtual void SelectController() = 0;
    // The window closes: false keeps it open. Raises an error for the box.
    virtual bool Close() = 0;

    // The selected controller's record as its edits will find it. Raises an error for the box
    // when there is none to show.
    virtual TSystemRec SelectedRecord() const = 0;
    // A dialog's OK or an import as one edit. Raises the reason when it is refused or cannot be
    // sent; one that waits for its controller is told in the system pane.
    virtual void EditUsers(const TUsersEdit& edit) = 0;
    virtual void EditSettings(const TSystemRec& base, const TSystemRec& work) = 0;

    // Where the history window searches: the logs of this PC, or the logger's. The caller owns
    // it.
    virtual THistorySource* NewHistorySource() = 0;
};
