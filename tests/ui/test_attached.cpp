#include "UsersFixture.h"

#include "data/CardCode.h"
#include "net/client/RemoteSite.h"
#include "support/BrokerClient.h"
#include "support/KnownController.h"
#include "support/OperatorInput.h"
#include "ui/EventListModel.h"
#include "ui/Windows.h"
#include "ui/frmUsersU.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStatusBar>

namespace {

QByteArray Compact(const QJsonValue& v) {
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// The windows attached to a logger that the test plays on its own broker: 00AB online with its
// record, 00CD offline.
class AttachedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        logger.Subscribe("tarvik/s1/+/set/#");
        logger.Subscribe("tarvik/s1/+/history/get");
        QObject::connect(
            &logger, &TMqttClient::message,
            [this](const QByteArray& topic, const QByteArray& payload, const MqttDelivery& d) {
                got.emplace_back(topic, payload);
                if (topic == "tarvik/s1/00AB/history/get")
                    dayAsks.push_back(d.responseTo);
                if (topic.contains("/set/"))
                    commandAsks.push_back(d.responseTo);
            });
        logger.Start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return logger.Connected(); }, 5000));
        publish("tarvik/s1/status", "online", true);
        publish("tarvik/s1/00AB/status",
                R"({"state":"online","serial":"00AB","controller":"Front door","in":12,)"
                R"("out":10,"position":0})",
                true);
        publish("tarvik/s1/00CD/status",
                R"({"state":"offline","serial":"00CD","controller":"Gate","position":1})", true);
        auto rec = ZeroRecord();
        rec->Serial = 0x00AB;
        rec->Name.set("Front door");
        rec->DUT = 5;
        rec->Users[7].Card = CardFromText("AB:00007", CardTextMode::Strict);
        rec->Users[7].Name.set("Ann");
        publish("tarvik/s1/00AB/record",
                QByteArray(reinterpret_cast<const char*>(rec.get()), sizeof(TSystemRec)), true);

        SiteSettings s;
        s.enabled = true;
        s.mqtt = ClientOf(broker);
        s.site = QStringLiteral("s1");
        site = std::make_unique<TRemoteSite>(s);
        windows = TWindows::Attached(clock, dir.path(), *site);
        site->Start();
    }
    void TearDown() override {
        windows.reset();
        site.reset();
        logger.Stop();
    }

    void publish(const QByteArray& topic, const QByteArray& payload, bool retain = false) {
        ASSERT_TRUE(logger.Publish(topic, payload, 1, retain));
    }
    // The next message the logger got on topic.
    QByteArray waitFor(const QByteArray& topic) {
        QByteArray payload;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (auto it = got.begin(); it != got.end(); ++it)
                    if (it->first == topic) {
                        payload = it->second;
                        got.erase(it);
                        return true;
                    }
                return false;
            },
            5000))
            << "nothing on " << topic.toStdString();
        return payload;
    }
    // An answer to the last command as the logger gives it: on the window's own topic, with the
    // correlation of its request.
    void reply(const QByteArray& command, const char* state, const char* verb = "x",
               const char* reason = nullptr) {
        ASSERT_FALSE(commandAsks.empty());
        MqttResponseTo to = commandAsks.back();
        to.request = false;
        QJsonObject answer{{"command", verb},
                           {"state", state},
                           {"request", QJsonDocument::fromJson(command).object().value("id")}};
        if (reason != nullptr)
            answer.insert("reason", reason);
        ASSERT_TRUE(logger.Publish(to.topic, QJsonDocument(answer).toJson(QJsonDocument::Compact),
                                   1, false, &to));
    }

    // Shows the window and selects 00AB in the list that the logger's statuses fill.
    void showAndSelect() {
        QStringList entries;
        OnModal([&entries](QWidget* dialog) {
            auto* list = Named<QListWidget>(dialog, "ListBox1");
            ASSERT_TRUE(QTest::qWaitFor([list] { return list->count() == 2; }, 5000));
            for (int i = 0; i < list->count(); ++i)
                entries << list->item(i)->text();
            QTest::mouseClick(Named<QPushButton>(dialog, "Button1"), Qt::LeftButton);
        });
        main().show();
        ASSERT_TRUE(QTest::qWaitFor([this] { return main().Users_Button->isEnabled(); }, 5000));
        EXPECT_EQ(entries, (QStringList{"00AB Front door", "00CD Gate (offline)"}));
    }

    TfrmMain& main() { return *windows->main; }
    QStringList events() {
        QStringList lines;
        for (int r = 0; r < main().lbEventsItems->rowCount(); ++r)
            lines << QString::fromLatin1(main().lbEventsItems->line(r));
        return lines;
    }
    static void Shot(QWidget& w, const char* name) {
        const QString shot = QString::fromStdString(::testing::TempDir()) + name;
        EXPECT_TRUE(w.grab().save(shot));
    }

    BrokerProcess broker;
    TMqttClient logger{ClientOf(broker)};
    std::vector<std::pair<QByteArray, QByteArray>> got;
    std::vector<MqttResponseTo> dayAsks;     // where the window wants 00AB's days
    std::vector<MqttResponseTo> commandAsks; // and the answers to its commands
    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    std::unique_ptr<TRemoteSite> site;
    std::unique_ptr<TWindows> windows;
};

} // namespace

TEST_F(AttachedTest, TheWindowShowsEveryControllersEventsAndTheSelectedOnesState) {
    showAndSelect();
    // What a window cannot do without the logger's PC says why.
    for (QPushButton* b : {main().EditCOM_Button, main().EditCTRL_Button}) {
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
    }
    // The logger searches its logs for the window.
    EXPECT_TRUE(main().History_Button->isEnabled());
    EXPECT_EQ(main().StatusBar->currentMessage(), "In: 12  Out: 10");
    EXPECT_EQ(Named<QLabel>(main().StatusBar, "lbSite")->text(),
              QStringLiteral("Site s1: logger online via 127.0.0.1:%1").arg(broker.port()));

    // The day's earlier lines, asked for once the controller is known, then what comes.
    EXPECT_EQ(waitFor("tarvik/s1/00AB/history/get"), "{}");
    ASSERT_FALSE(dayAsks.empty());
    const auto day = dayAsks.begin();
    ASSERT_TRUE(logger.Publish(day->topic, "2025/03/14 09:00:00-Door open, Front door\r\n", 1,
                               false, &*day));
    publish("tarvik/s1/00AB/event",
            R"({"id":"1","line":"2025/03/14 10:00:01-Card AB:00007 granted, Ann, Front door"})");
    publish("tarvik/s1/00CD/event", R"({"id":"1","line":"2025/03/14 10:00:02-Exit, Gate"})");
    publish("tarvik/s1/00CD/system", "Gate: 10:00:02 not found");
    publish("tarvik/s1/00AB/system", "10:00:03 Serial Number discovered:00AB");
    ASSERT_TRUE(QTest::qWaitFor([this] { return events().size() == 3; }, 5000))
        << events().join('\n').toStdString();
    EXPECT_EQ(events(), (QStringList{"2025/03/14 09:00:00-Door open, Front door",
                                     "2025/03/14 10:00:01-Card AB:00007 granted, Ann, Front door",
                                     "2025/03/14 10:00:02-Exit, Gate"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return main().memSysLogs->toPlainText().contains("discovered:00AB"); }, 5000));
    EXPECT_FALSE(main().memSysLogs->toPlainText().contains("Gate")) << "only the selected one's";

    // The logger goes; the window says so.
    publish("tarvik/s1/status", "offline", true);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return Named<QLabel>(main().StatusBar, "lbSite")
                ->text()
                .startsWith("Site s1: logger offline");
        },
        5000));
    EXPECT_TRUE(main().Users_Button->isEnabled()) << "the record is the broker's";
    // The broker goes: an OK could not be sent.
    broker.stop();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return Named<QLabel>(main().StatusBar, "lbSite")
                ->text()
                .startsWith("Site s1: MQTT broker");
        },
        5000));
    EXPECT_FALSE(main().Users_Button->isEnabled());
    EXPECT_FALSE(main().Settings_Button->isEnabled());
}

// A status changes its controller's row and nothing else: the selection stays, and a status
// again (forged or repeated) does not ask for the day again.
TEST_F(AttachedTest, AStatusChangesItsRowInPlace) {
    showAndSelect();
    QListWidget* list = windows->selCtrl->ListBox1;
    QListWidgetItem* front = list->item(0);
    waitFor("tarvik/s1/00CD/history/get");
    publish("tarvik/s1/00CD/status",
            R"({"state":"online","serial":"00CD","controller":"Gate","position":1})", true);
    publish("tarvik/s1/00CD/status",
            R"({"state":"online","serial":"00CD","controller":"Gate","position":1})");
    publish("tarvik/s1/00EF/status",
            R"({"state":"online","serial":"00EF","controller":"Yard","position":0})");
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->count() == 3; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->item(2)->text() == "00CD Gate"; }, 5000));
    EXPECT_EQ(list->item(0), front) << "the row is changed, not made anew";
    EXPECT_EQ(list->item(1)->text(), "00EF Yard") << "position 0 after 00AB, by serial";
    EXPECT_EQ(list->currentRow(), 0);
    waitFor("tarvik/s1/00EF/history/get");
    EXPECT_EQ(std::ranges::count(got, QByteArray("tarvik/s1/00CD/history/get"),
                                 &std::pair<QByteArray, QByteArray>::first),
              0);
}

// A day's log comes as one batch, its lines in any order, and the list shows them sorted.
TEST_F(AttachedTest, ADaysLinesInAnyOrderShowSorted) {
    showAndSelect();
    waitFor("tarvik/s1/00AB/history/get");
    ASSERT_FALSE(dayAsks.empty());
    const auto day = dayAsks.begin();
    publish("tarvik/s1/00AB/event", R"({"id":"1","line":"2025/03/14 09:00:02-B"})");
    ASSERT_TRUE(QTest::qWaitFor([this] { return events().size() == 1; }, 5000));
    ASSERT_TRUE(logger.Publish(day->topic,
                               "2025/03/14 09:00:03-C\r\n2025/03/14 09:00:02-B\r\n"
                               "2025/03/14 09:00:01-A\r\n2025/03/14 09:00:01-A\r\n",
                               1, false, &*day));
    ASSERT_TRUE(QTest::qWaitFor([this] { return events().size() == 4; }, 5000));
    EXPECT_EQ(events(), (QStringList{"2025/03/14 09:00:01-A", "2025/03/14 09:00:01-A",
                                     "2025/03/14 09:00:02-B", "2025/03/14 09:00:03-C"}));
}

TEST_F(AttachedTest, TheUsersOkGoesToTheLoggerAsOneCommandAndItsAnswersShow) {
    showAndSelect();
    QTest::mouseClick(main().Users_Button, Qt::LeftButton);
    TfrmUsers& users = *windows->users;
    ASSERT_TRUE(WaitActive(&users));
    auto* grid = Named<TStringGrid>(&users, "sgUsers");
    EXPECT_EQ(grid->Cells(1, 8), "AB:00007") << "the logger's record";
    TypeIntoCell(grid, Named<QWidget>(&users, "edCard"), 1, 10, "0c00042");
    TypeIntoCell(grid, Named<QWidget>(&users, "edText"), 2, 8, "Ann Lee");
    Shot(users, "tarvik-attach-users.png");
    QTest::mouseClick(users.btOK, Qt::LeftButton);

    const QByteArray command = waitFor("tarvik/s1/00AB/set/users");
    EXPECT_EQ(Compact(QJsonDocument::fromJson(command).object().value("positions")),
              R"([{"name":"Ann Lee","position":7},{"card":"0C:00042","position":9,"send":true}])");
    reply(command, "accepted");
    reply(command, "taken");
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return main().memSysLogs->toPlainText().contains("00AB x: taken"); }, 5000));
    EXPECT_TRUE(main().memSysLogs->toPlainText().contains(
        "14.03.2025 10:00:00 00AB x: accepted\n14.03.2025 10:00:00 00AB x: taken"));
}

// A refused edit is shown as refused, and the next showing is the record as the logger holds
// it, not what was typed.
TEST_F(AttachedTest, ARefusedEditShowsAndTheDialogKeepsTheLoggersRecord) {
    showAndSelect();
    QTest::mouseClick(main().Users_Button, Qt::LeftButton);
    TfrmUsers& users = *windows->users;
    ASSERT_TRUE(WaitActive(&users));
    auto* grid = Named<TStringGrid>(&users, "sgUsers");
    TypeIntoCell(grid, Named<QWidget>(&users, "edText"), 2, 8, "Bo");
    QTest::mouseClick(users.btOK, Qt::LeftButton);
    const QByteArray command = waitFor("tarvik/s1/00AB/set/users");
    reply(command, "refused", "set/users", "no room");
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return main().memSysLogs->toPlainText().contains("00AB set/users: refused: no room");
        },
        5000))
        << main().memSysLogs->toPlainText().toStdString();

    QTest::mouseClick(main().Users_Button, Qt::LeftButton);
    ASSERT_TRUE(WaitActive(&users));
    EXPECT_EQ(grid->Cells(2, 8), "Ann");
}

TEST_F(AttachedTest, TheSettingsOkSendsTheChangedFieldsOnly) {
    showAndSelect();
    QTest::mouseClick(main().Settings_Button, Qt::LeftButton);
    TfrmCtrl& ctrl = *windows->ctrl;
    ActivateModal(&ctrl);
    EXPECT_EQ(Named<QLineEdit>(&ctrl, "edName")->text(), "Front door");
    EXPECT_TRUE(Named<QLineEdit>(&ctrl, "edSN")->isReadOnly());
    TypeInto(Named<QLineEdit>(&ctrl, "edDUT"), "7");
    ClickOn(Named<QWidget>(&ctrl, "chkbInvLo"));
    QTest::mouseClick(ctrl.btOK, Qt::LeftButton);
    const QByteArray command = waitFor("tarvik/s1/00AB/set/settings");
    QJsonObject o = QJsonDocument::fromJson(command).object();
    o.remove("id");
    EXPECT_EQ(Compact(o), R"({"inverted-lock":true,"unlock":7})");
}

TEST_F(AttachedTest, ExportWritesTheCopyAndImportSendsTheImportedPositionsAsOneCommand) {
    showAndSelect();
    QTest::mouseClick(main().Users_Button, Qt::LeftButton);
    TfrmUsers& users = *windows->users;
    ASSERT_TRUE(WaitActive(&users));
    QString chosen = dir.filePath("out.csv");
    users.RunFileDialog = [&chosen](QFileDialog&) { return chosen; };
    QTest::mouseClick(users.Button3, Qt::LeftButton);
    QFile out(chosen);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(out.readAll().contains("\r\n7;AB:00007;Ann;;;;\r\n"));

    chosen = dir.filePath("in.csv");
    QFile in(chosen);
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write("Position;Card;Name;UDF1;UDF2;UDF3;\r\n0;0A:01234;Bo;;;;\r\n");
    in.close();
    QTest::mouseClick(users.Button4, Qt::LeftButton);
    const QByteArray command = waitFor("tarvik/s1/00AB/set/users");
    // Only what the file changed: its one line, position 0, whose new card is to be sent.
    EXPECT_EQ(Compact(QJsonDocument::fromJson(command).object().value("positions")).toStdString(),
              R"([{"card":"0A:01234","name":"Bo","position":0,"send":true}])");
}
