#pragma once

#include "net/client/RemoteSite.h"
#include "support/BrokerProcess.h"
#include "support/OperatorInput.h"
#include "ui/EventListModel.h"
#include "ui/MaskEdit.h"
#include "ui/Windows.h"
#include "ui/frmMainU.h"
#include "ui/frmUsersU.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A window on another PC, attached to a site through the broker: its own working folder, the
// controller at a position of the logger's list selected.
struct AttachedWindow {
    explicit AttachedWindow(const BrokerProcess& broker, int position = 0,
                            const QString& siteName = QStringLiteral("s1")) {
        SiteSettings s;
        s.enabled = true;
        s.mqtt.host = QStringLiteral("127.0.0.1");
        s.mqtt.port = broker.port();
        s.site = siteName;
        site = std::make_unique<TRemoteSite>(s);
        windows = TWindows::Attached(clock, work.path(), *site);
        windows->main->PreselectPosition(position);
        site->Start();
        windows->main->show();
    }
    TfrmMain& main() const { return *windows->main; }
    bool hasLine(const QString& line) const {
        for (int r = 0; r < main().lbEventsItems->rowCount(); ++r)
            if (QString::fromLatin1(main().lbEventsItems->line(r)) == line)
                return true;
        return false;
    }
    bool paneHas(const QString& text) const {
        return main().memSysLogs->toPlainText().contains(text);
    }
    int paneCount(const QString& text) const {
        return static_cast<int>(main().memSysLogs->toPlainText().count(text));
    }
    TfrmUsers& openUsers() const {
        QTest::mouseClick(main().Users_Button, Qt::LeftButton);
        TfrmUsers& users = *windows->users;
        EXPECT_TRUE(QTest::qWaitFor([&users] { return users.isVisible(); }));
        ActivateModal(&users);
        return users;
    }
    // The users dialog with a card (and a name) typed at a position, then OK, until the logger
    // has answered that the controller has it.
    void giveCard(int position, const QString& keys, const QString& name = {}) const {
        TfrmUsers& users = openUsers();
        ASSERT_FALSE(::testing::Test::HasFailure());
        TypeIntoCell(users.sgUsers, users.edCard, 1, position + 1, keys);
        if (!name.isEmpty())
            TypeIntoCell(users.sgUsers, users.edText, 2, position + 1, name);
        QTest::mouseClick(users.btOK, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([this] { return paneHas("set/users: taken"); }, 30000))
            << main().memSysLogs->toPlainText().toStdString();
    }

    QTemporaryDir work;
    SystemClock clock;
    std::unique_ptr<TRemoteSite> site;
    std::unique_ptr<TWindows> windows;
};
