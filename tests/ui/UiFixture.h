#pragma once

#include "data/Clock.h"
#include "engine/EngineFixture.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"
#include "support/FakeLine.h"
#include "ui/Windows.h"
#include "ui/frmCtrlU.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// A control of a window by its objectName, as tests and accessibility tools find it.
template <class W = QWidget> W* Named(QWidget* window, const char* name) {
    auto* w = window->findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << "no " << name;
    return w;
}

// Runs `act` on the modal window that the code under test opens with exec(): a timer posted
// now fires inside the modal loop. When the window comes later (after an activation), it looks
// again until one is up, and fails after a few seconds without one.
inline void OnModal(std::function<void(QWidget*)> act, int triesLeft = 500) {
    QTimer::singleShot(triesLeft == 500 ? 0 : 10, [act, triesLeft] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr)
            act(modal);
        else if (triesLeft > 0)
            OnModal(act, triesLeft - 1);
        else
            ADD_FAILURE() << "no modal window";
    });
}

// Text of the message box that comes next, which is then closed with OK.
inline void ReadMessageBox(QString& text) {
    OnModal([&text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << "not a message box: " << w->metaObject()->className();
        text = box->text();
        box->accept();
    });
}

// The windows of the program over a temporary working folder and a scripted line on which
// one controller (serial 00AB) answers when asked to.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    // A fresh program in a fresh working folder; tests with a table of cases restart per case.
    void restart() {
        stop();
        start();
    }

    void start() {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        ASSERT_TRUE(QDir(dir->path()).mkdir(QStringLiteral("Systems")));
        windows =
            TWindows::Local(clock, dir->path(), kDefaultDailyClockTime, [this](TLineSession& s) {
                auto l = std::make_unique<FakeLine>();
                line = l.get();
                line->responder = [this](FakeLine& fl, const ByteString& frame) {
                    if (answering)
                        ctrl.answer(fl, frame);
                };
                s.UsePort(std::move(l));
            });
        frmMain = windows->main.get();
        session = windows->session;
        frmSelCtrl = windows->selCtrl;
        frmCtrl = windows->ctrl;
        frmComms = &windows->Comms();
    }

    void stop() {
        windows.reset();
        dir.reset();
    }

    // The selected controller's record as the session holds it.
    TSystemRec& rec() { return frmComms->MainRec(); }

    // Runs steps until the controller is online and the engine only polls.
    void runUntilPolling() {
        for (int i = 0; i < 1000 && !(rec().Online != 0 && frmComms->Busy() == 0); ++i)
            frmComms->EngineStep();
        ASSERT_EQ(rec().Online, 1);
        ASSERT_EQ(frmComms->Busy(), 0);
    }

    QString path(const QString& rel) const { return QDir(dir->path()).filePath(rel); }

    // Shows the main window; the start-up that its activation brings takes the one controller
    // of the list without asking, so that no dialog waits for an answer.
    void showWindow() {
        writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");
        frmMain->PreselectPosition(0);
        frmMain->show();
    }

    void writeFile(const QString& rel, const QByteArray& bytes) const {
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QStringList listEntries() const {
        QStringList entries;
        for (int i = 0; i < frmSelCtrl->ListBox1->count(); ++i)
            entries << frmSelCtrl->ListBox1->item(i)->text();
        return entries;
    }

    std::unique_ptr<QTemporaryDir> dir;
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    FakeLine* line = nullptr;
    AnsweringController ctrl;
    bool answering = false;
    std::unique_ptr<TWindows> windows;
    TfrmMain* frmMain = nullptr;
    TLineSession* session = nullptr;
    TfrmComms* frmComms = nullptr;
    TfrmCtrl* frmCtrl = nullptr;
    TfrmSelCtrl* frmSelCtrl = nullptr;
};
