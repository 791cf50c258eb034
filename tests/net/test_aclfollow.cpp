#include "net/client/AclFollow.h"
#include "net/client/DoorWatch.h"
#include "net/client/SiteLines.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The doors' statuses and records as the broker hands them to the watch, fed straight to the
// connection's signal: the follow's arithmetic needs no broker.
class AclFollowTest : public ::testing::Test {
protected:
    TMqttClient client{MqttSettings{}};
    TDoorWatch watch{client, QStringLiteral("s1")};
    TAclFollow follow{watch};
    TSiteLines lines{QStringLiteral("s1")};

    void record(const char* serial, std::uint16_t value, int sendPending) {
        auto rec = std::make_unique<TSystemRec>();
        rec->Serial = value;
        for (int p = 0; p < sendPending; ++p)
            rec->Users[p].SendPending = 1;
        MqttDelivery d;
        d.retained = true;
        emit client.message(QByteArray("tarvik/s1/") + serial + "/record",
                            QByteArray(reinterpret_cast<const char*>(rec.get()), sizeof *rec), d);
    }
    void status(const char* serial, bool online) {
        emit client.message(QByteArray("tarvik/s1/") + serial + "/status",
                            online ? R"({"state":"online","controller":"Front"})"
                                   : R"({"state":"offline","controller":"Front"})",
                            MqttDelivery{});
    }
    void start() {
        lines.Take("tarvik/s1/status", "online");
        status("00AB", true);
        status("1A2B", true);
        // Retained before the change: nothing left to send yet.
        record("00AB", 0x00AB, 0);
        record("1A2B", 0x1A2B, 0);
        follow.Start({{0x00AB, {"00AB Front", 4}}, {0x1A2B, {"1A2B Store", 2}}}, 0);
    }
};

TEST_F(AclFollowTest, ProgressAndTimeLeftFromTheRecordsAfterTheStart) {
    start();
    // The records retained before the change do not hold it: the share's writes count.
    EXPECT_EQ(follow.ProgressText(),
              "0 of 6 writes sent, time left not known yet; 00AB Front: 4 to send, time left not "
              "known yet; 1A2B Store: 2 to send, time left not known yet");
    EXPECT_FALSE(follow.Update(500));
    EXPECT_FALSE(follow.Sent());

    // 4 writes in a second: 00AB's last 2 take the line alone, half a second.
    record("00AB", 0x00AB, 2);
    record("1A2B", 0x1A2B, 0);
    EXPECT_TRUE(follow.Update(1000));
    EXPECT_EQ(follow.ProgressText(),
              "4 of 6 writes sent, about 0:01 left; 00AB Front: 2 to send, about 0:01 left");
    EXPECT_FALSE(follow.Sent());
    EXPECT_EQ(follow.Unsent({}), QStringList{"00AB Front: 2 of 4 writes sent"});
    // Taken not answered yet: a door with nothing left is still awaited.
    EXPECT_EQ(follow.Unsent({0x1A2B}),
              (QStringList{"00AB Front: 2 of 4 writes sent", "1A2B Store: 2 of 2 writes sent"}));

    record("00AB", 0x00AB, 0);
    EXPECT_TRUE(follow.Update(1500));
    EXPECT_TRUE(follow.Sent());
    EXPECT_EQ(follow.SentText(2500), "all 6 writes sent in 0:03");
}

TEST_F(AclFollowTest, ARecordHoldingMoreThanTheShareCountsAsItSays) {
    start();
    // An earlier change not sent yet: its writes are the door's too.
    record("1A2B", 0x1A2B, 5);
    follow.Update(100);
    EXPECT_EQ(follow.Unsent({}),
              (QStringList{"00AB Front: 0 of 4 writes sent", "1A2B Store: 0 of 5 writes sent"}));
}

TEST_F(AclFollowTest, TheDoorsThatCannotGoOnAreThoseNotDoneWhoseControllerOrLoggerIsOffline) {
    start();
    record("00AB", 0x00AB, 3);
    record("1A2B", 0x1A2B, 0);
    follow.Update(1000);
    EXPECT_TRUE(follow.Offline(lines, {}).isEmpty());

    // 1A2B holds its share: offline now does not hold anything up.
    status("1A2B", false);
    EXPECT_TRUE(follow.Offline(lines, {}).isEmpty());
    EXPECT_EQ(follow.Offline(lines, {0x1A2B}),
              QStringList{"1A2B Store: offline, 2 of 2 writes sent"});
    status("00AB", false);
    EXPECT_EQ(follow.Offline(lines, {}), QStringList{"00AB Front: offline, 1 of 4 writes sent"});

    // The logger gone: its doors' statuses stay as they were, the line's will tells.
    status("00AB", true);
    lines.Take("tarvik/s1/status", "offline");
    EXPECT_EQ(follow.Offline(lines, {}),
              QStringList{"00AB Front: its logger is offline, 1 of 4 writes sent"});

    // One offline from the start (not found yet when asked) may still come.
    lines.Take("tarvik/s1/status", "online");
    follow.Start({{0x00AB, {"00AB Front", 4}}, {0x1A2B, {"1A2B Store", 2}}}, 2000);
    EXPECT_TRUE(follow.Offline(lines, {0x1A2B}).isEmpty());
    status("1A2B", true);
    follow.Update(2500);
    status("1A2B", false);
    EXPECT_EQ(follow.Offline(lines, {0x1A2B}),
              QStringList{"1A2B Store: offline, 0 of 2 writes sent"});

    // A door whose share failed is followed no more.
    follow.Drop(0x1A2B);
    EXPECT_TRUE(follow.Offline(lines, {0x1A2B}).isEmpty());
    EXPECT_EQ(follow.Unsent({0x1A2B}), QStringList{"00AB Front: 0 of 4 writes sent"});
}

} // namespace
