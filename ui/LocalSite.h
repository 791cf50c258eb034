#pragma once

#include "ui/SiteView.h"

#include <QObject>

#include <cstdint>

class IDrainOutput;
class TfrmComms;
class TfrmMain;
class TfrmSelCtrl;
class TLineSession;
class TSiteRun;
struct TRecordEdit;

// The main window on the line of this PC: the session serves the selected controller (or every
// one of ctrls.txt) and shows its lines in the window; the dialogs show the selected
// controller's record and hand their OK to the session's edit door.
class TLocalSite final : public QObject, public ISiteView {
    Q_OBJECT
public:
    // The line runs from here on; the activation stops it while the operator chooses.
    TLocalSite(TfrmMain& window, TSiteRun& run, TfrmSelCtrl& selCtrl);

    TfrmComms& Comms() const { return *m_comms; }

    void Activate() override;
    void SelectController() override;
    // Saves every record while the line still runs (a failed save keeps the window and the
    // line), then stops the site.
    bool Close() override;
    TSystemRec SelectedRecord() const override;
    void EditUsers(const TUsersEdit& edit) override;
    void EditSettings(const TSystemRec& base, const TSystemRec& work) override;
    THistorySource* NewHistorySource() override;

private:
    std::uint16_t selected() const;
    void edit(const char* what, const TRecordEdit& edit);

    TfrmMain& m_window;
    TSiteRun& m_run;
    TLineSession& m_session;
    TfrmSelCtrl& m_selCtrl;
    IDrainOutput& m_shown; // the window, from the line's thread
    TfrmComms* m_comms = nullptr;
};
