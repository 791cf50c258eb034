#pragma once

#include "ui/SiteView.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <vector>

class TfrmMain;
class TfrmSelCtrl;
class TRemoteSite;

// The main window attached to a site's logger through the broker: the logger's controllers in
// the selection list, their events and messages in the window, the dialogs on the record the
// logger holds, their OK sent to it as one command whose answers come to the system pane.
class TRemoteView final : public QObject, public ISiteView {
    Q_OBJECT
public:
    TRemoteView(TfrmMain& window, TRemoteSite& site, TfrmSelCtrl& selCtrl);

    void Activate() override;
    void SelectController() override;
    // The logger keeps the records; nothing is saved here.
    bool Close() override { return true; }
    // Raises std::runtime_error until the logger's record of the chosen controller has come.
    TSystemRec SelectedRecord() const override;
    // Raise std::runtime_error when the broker is away.
    void EditUsers(const TUsersEdit& edit) override;
    void EditSettings(const TSystemRec& base, const TSystemRec& work) override;
    THistorySource* NewHistorySource() override;

private:
    void fillList();
    // One controller's row, changed or placed where the list's order wants it.
    void showController(std::uint16_t serial);
    void preselect();
    void select(int row);
    void showRecord();
    void showState();
    std::uint16_t chosen() const;

    TfrmMain& m_window;
    TRemoteSite& m_site;
    TfrmSelCtrl& m_selCtrl;
    std::vector<std::uint16_t> m_rows;     // the selection list's serials
    std::optional<std::uint16_t> m_chosen; // the controller the dialogs edit
};
