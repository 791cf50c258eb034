#pragma once

#include "data/Clock.h"
#include "data/SystemRec.h"
#include "events/LogDrain.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <string>

class QLabel;
class QTableView;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class TEventListModel;
class TfrmCtrl;
class TfrmHistory;
class TfrmSelCtrl;
class TfrmSiteCards;
class TfrmUsers;
class ISiteView;

// The main window: the event list, the system messages, the status bar and the buttons. It
// shows what its site reports and hands its buttons to it; it knows no line and no broker.
class TfrmMain final : public QWidget, public IDrainOutput {
    Q_OBJECT
public:
    // The product title; the activation appends the version and " - ".
    static inline const char* const kTitle = "Tarvik Access Administrator Ver. ";

    TfrmMain(const IClock& clock, QString workDir, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The site the window shows, with its selection dialog; before the first activation.
    void ShowSite(ISiteView& site, TfrmSelCtrl& selCtrl);
    void AttachCtrl(TfrmCtrl& ctrl) { m_ctrl = &ctrl; }
    void AttachUsers(TfrmUsers& users) { m_users = &users; }
    // The site cards window, opened from the window's menu (right button) or Ctrl+K.
    void AttachSiteCards(TfrmSiteCards& siteCards);
    // Takes this list position at start-up instead of asking, when the list has it.
    void PreselectPosition(int position) { m_preselect = position; }
    int Preselected() const { return m_preselect; }
    // Every controller of the list is served, not only the selected one; the dialogs and the
    // status bar stay with the selected one. Before the first activation.
    void ServeAll() { m_all = true; }
    bool ServesAll() const { return m_all; }
    bool Activated() const { return m_activated; }
    TfrmSelCtrl& SelCtrl() const { return *m_selCtrl; }
    const IClock& Clock() const { return m_clock; }
    const QString& WorkDir() const { return m_workDir; }

    // What a site shows in the window.
    // Whether the site's broker is reachable, at the right of the status bar.
    void ShowSiteState(const QString& text);
    // "Communicating": red when busy, gray when polling.
    void ShowCommsBusy(bool busy);
    // The event list starts again; with every controller served it keeps the others' lines.
    void RestartEvents();
    // The last line of the list is the selected one after lines came.
    void SelectLastEvent();
    // An event line that did not come through a drain: selected once the loop is back.
    void AddLine(const QString& line);
    void AddLines(const QStringList& lines);
    void addEventLine(const std::string& line) override;
    void addSysLine(const std::string& line) override;
    // The program cannot go on (the controller list is too long).
    void EndProgram(int exitCode) { emit programEnd(exitCode); }

    // Handlers. Errors of the platform (IoError) escape them to the standard error box.
    void FormActivate(); // the start-up sequence; runs on the first activation only
    void Users_ButtonClick();
    void Settings_ButtonClick();
    void SelectCTRL_ButtonClick();
    void EditCTRLButtonClick();
    void EditCOMPortButtonClick();
    void EXIT_ButtonClick();
    void History_ButtonClick(); // the non-modal event history window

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
    void openConfigFile(const QString& name);
    void connectButton(QPushButton* button, void (TfrmMain::*handler)());

    const IClock& m_clock;
    QString m_workDir;
    ISiteView* m_site = nullptr;
    TfrmCtrl* m_ctrl = nullptr;
    TfrmSelCtrl* m_selCtrl = nullptr;
    TfrmUsers* m_users = nullptr;
    bool m_all = false;
    TfrmHistory* m_history = nullptr;
    int m_preselect = -1;
    bool m_activated = false;
    bool m_centred = false;
    bool m_eventsAdded = false; // since the last selection of the last line
};
