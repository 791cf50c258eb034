#pragma once

#include "data/Clock.h"
#include "data/SystemRec.h"
#include "events/LogDrain.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QTableView;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class TEventListModel;
class TfrmComms;
class TfrmCtrl;
class TfrmHistory;
class TfrmSelCtrl;
class TfrmUsers;
class TLineSession;
class TRemoteSite;
struct TUsersEdit;

// The main window: the event list, the system messages, the status bar and the buttons. It
// owns the main system record and shows what the engine reports; the engine never sees it.
class TfrmMain final : public QWidget, private IDrainOutput {
    Q_OBJECT
public:
    // The product title; the activation appends the version and " - ".
    static inline const char* const kTitle = "Tarvik Access Administrator Ver. ";

    TfrmMain(const IClock& clock, QString workDir, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The line and the selection dialog are created after the window; the window's record is
    // the session's selected controller.
    void Attach(TLineSession& session, TfrmSelCtrl& selCtrl);
    // Serves the site's controllers through the logger that runs them, instead of a line: no
    // port and no session. The dialogs' edits go to SendUsersEdit and SendCtrlEdit.
    void AttachRemote(TRemoteSite& site, TfrmSelCtrl& selCtrl);
    TfrmComms& Comms() const { return *m_comms; }
    void AttachCtrl(TfrmCtrl& ctrl) { m_ctrl = &ctrl; }
    void AttachUsers(TfrmUsers& users) { m_users = &users; }
    // Takes this list position at start-up instead of asking, when the list has it.
    void PreselectPosition(int position) { m_preselect = position; }
    // Serves every controller of the list on the line, not only the selected one; the dialogs
    // and the status bar stay with the selected one. Before the first activation.
    void ServeAll() { m_all = true; }
    // Whether the site's broker is reachable, at the right of the status bar.
    void ShowSiteState(const QString& text);

    // Handlers. Errors of the platform (IoError) escape them to the standard error box.
    void FormActivate(); // the start-up sequence; runs on the first activation only
    void Users_ButtonClick();
    void Settings_ButtonClick();
    void SelectCTRL_ButtonClick();
    void EditCTRLButtonClick();
    void EditCOMPortButtonClick();
    void EXIT_ButtonClick();
    void History_ButtonClick(); // the non-modal event history window

    // An attached window's dialogs: what they changed goes to the logger as one command; its
    // answers come to the system pane. Raise std::runtime_error when the broker is away.
    void SendUsersEdit(const TUsersEdit& edit);
    void SendCtrlEdit(const TSystemRec& base, const TSystemRec& work);
    // The record the logger holds for the chosen controller. Raises std::runtime_error when
    // none has come.
    TSystemRec RemoteRecord() const;

    QTableView* lbEvents;
    TEventListModel* lbEventsItems;
    QPlainTextEdit* memSysLogs;
    QLabel* lblShowComms;
    QPushButton* EditCOM_Button;
    QPushButton* EditCTRL_Button;
    QPushButton* Users_Button;
    QPushButton* Settings_Button;
    QPushButton* SelectCTRL_Button;
    QPushButton* EXIT_Button;
    QPushButton* History_Button;
    QStatusBar* StatusBar;

signals:
    // The controller list is too long: the program ends with this code.
    void programEnd(int exitCode);

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override; // FormClose
    void keyPressEvent(QKeyEvent* e) override;

private:
    void addEventLine(const std::string& line) override;
    void addSysLine(const std::string& line) override;
    void selectLastEvent();
    void showCommsBusy(bool busy);
    void restartEvents();
    void openConfigFile(const QString& name);
    void connectButton(QPushButton* button, void (TfrmMain::*handler)());
    void addLine(const QString& line);
    // Attached to a logger.
    void remoteActivate();
    void remoteFillList();
    void remotePreselect();
    void remoteSelect(int row);
    void remoteShowRecord();
    void remoteShowState();
    std::uint16_t remoteSelected() const;

    const IClock& m_clock;
    QString m_workDir;
    TLineSession* m_session = nullptr;
    TfrmComms* m_comms = nullptr;
    TfrmCtrl* m_ctrl = nullptr;
    TfrmSelCtrl* m_selCtrl = nullptr;
    TfrmUsers* m_users = nullptr;
    bool m_all = false;
    TfrmHistory* m_history = nullptr;
    TRemoteSite* m_remote = nullptr;
    std::vector<std::uint16_t> m_remoteRows;     // the selection list's serials
    std::optional<std::uint16_t> m_remoteChosen; // the controller the dialogs edit
    int m_preselect = -1;
    bool m_activated = false;
    bool m_centred = false;
    bool m_eventsAdded = false; // since the last selection of the last line
};
