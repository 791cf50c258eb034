/*
 * Runs TMqttClient against a live broker process and checks what it reports through Qt signals:
 * connections, acknowledgements, messages, losses and refused subscriptions. A test builds a
 * BrokerProcess, turns it into settings with ClientOf and calls Start on a client made from them.
 * A QSignalSpy knows only what is emitted after its construction, so it has to exist before the
 * event it counts. The waits run the Qt event loop until the signal comes or the time is up. Some
 * tests also call openssl or the mosquitto command line tools.
 */
#include "net/mqtt/MqttClient.h"
#include "support/BrokerClient.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A connection that already stands emits no further signal, so the state is asked before waiting;
// otherwise the wait would run out its time and report false.
bool WaitConnected(TMqttClient& c, int ms = 5000) {
    QSignalSpy spy(&c, &TMqttClient::connected);
    return c.Connected() || spy.wait(ms);
}

} // namespace

TEST(MqttClient, PublishesSubscribesAndAnswersWhereTheRequestWished) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    TMqttClient c(ClientOf(broker));
    // Subscribed before Start, so the client has to keep the topic and ask for it once it is
    // connected.
    c.Subscribe("t/in");
    c.Start();
    ASSERT_TRUE(WaitConnected(c));

    // The broker's acknowledgement names the message.
    QSignalSpy acks(&c, &TMqttClient::published);
    const auto mid = c.Publish("t/out", "one", 1, false);
    ASSERT_TRUE(mid);
    ASSERT_TRUE(acks.wait(5000));
    EXPECT_EQ(acks.first().first().toInt(), *mid);

    // A request with a response topic and correlation data, as mosquitto_rr sends it.
    QSignalSpy got(&c, &TMqttClient::message);
    QTest::qWait(200); // the subscription stands
    // Response topic and correlation data are properties of MQTT 5, hence the protocol version on
    // the command line.
    QProcess::execute(QStringLiteral("mosquitto_pub"),
                      {"-p", QString::number(broker.port()), "-h", "127.0.0.1", "-V", "mqttv5",
                       "-t", "t/in", "-m", "{}", "-D", "publish", "response-topic", "t/answer",
                       "-D", "publish", "correlation-data", "c-42"});
    ASSERT_TRUE(got.wait(5000));
    EXPECT_EQ(got.first().at(0).toByteArray(), "t/in");
    EXPECT_EQ(got.first().at(1).toByteArray(), "{}");
    const auto d = got.first().at(2).value<MqttDelivery>();
    EXPECT_FALSE(d.retained);
    const MqttResponseTo& to = d.responseTo;
    EXPECT_EQ(to.topic, "t/answer");
    EXPECT_EQ(to.correlation, "c-42");
}

TEST(MqttClient, TellsALossOnceAndConnectsAgainWhenTheBrokerIsBack) {
    BrokerProcess broker;
    TMqttClient c(ClientOf(broker));
    QSignalSpy lost(&c, &TMqttClient::disconnected);
    c.Start();
    ASSERT_TRUE(WaitConnected(c));
    broker.stop();
    ASSERT_TRUE(lost.wait(5000));
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Publish("t", "x", 1, false)) << "nothing is taken while away";
    // Spans two retry periods with the broker away; the tries that fail in that time must not add
    // to the one loss already told.
    QTest::qWait(2 * TMqttClient::RetryMs + 200); // failed tries meanwhile
    EXPECT_EQ(lost.size(), 1);
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(WaitConnected(c, 3 * TMqttClient::RetryMs));
}

TEST(MqttClient, ARefusedLoginIsToldWithItsCause) {
    QTemporaryDir dir;
    const QString passwords = dir.filePath("passwords");
    // -c creates the file and -b takes the password from the command line, so the tool does not
    // prompt.
    ASSERT_EQ(QProcess::execute("mosquitto_passwd", {"-b", "-c", passwords, "admin", "right"}), 0);
    BrokerProcess broker(
        {"listener %PORT% 127.0.0.1", "allow_anonymous false", "password_file " + passwords});
    MqttSettings s = ClientOf(broker);
    s.username = "admin";
    s.password = "wrong";
    TMqttClient c(s);
    QSignalSpy lost(&c, &TMqttClient::disconnected);
    c.Start();
    // The refusal may have been recorded already, and wait() counts only new emissions, so the
    // spy's list is looked at first.
    ASSERT_TRUE(!lost.empty() || lost.wait(5000));
    EXPECT_FALSE(c.Connected());
    // The fragment fits both spellings, "authorised" and "authorized".
    EXPECT_TRUE(lost.first().first().toString().contains("authori", Qt::CaseInsensitive))
        << lost.first().first().toString().toStdString();

    // The same broker takes the right password, which shows that the refusal above came from the
    // password and not from the setup.
    s.password = "right";
    TMqttClient good(s);
    good.Start();
    EXPECT_TRUE(WaitConnected(good));
}

TEST(MqttClient, ConnectsOverTlsToABrokerSignedByTheGivenCa) {
    // Declared before the TLS broker and so destroyed after it: the certificates that broker is
    // configured with lie in this one's folder.
    BrokerProcess plain; // only for its folder
    const QString d = plain.dir();
    // Relative file names in the arguments resolve to the broker's folder. A run that takes over
    // 30 seconds or exits with another code than 0 counts as failed.
    auto run = [&d](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(d);
        p.start("openssl", args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    ASSERT_TRUE(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                     "/CN=test-ca", "-keyout", "ca.key", "-out", "ca.crt"}));
    ASSERT_TRUE(run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                     "server.key", "-out", "server.csr"}));
    // The client connects to an IP address, so the certificate carries it as an IP entry. It comes
    // from this file because "x509 -req" does not by default copy extensions from the request.
    QFile ext(d + "/ext.cnf");
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    ASSERT_TRUE(
        run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out", "server.crt"}));
    BrokerProcess broker({"listener %PORT% 127.0.0.1", "allow_anonymous true",
                          "cafile " + d + "/ca.crt", "certfile " + d + "/server.crt",
                          "keyfile " + d + "/server.key"});
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    MqttSettings s = ClientOf(broker);
    s.tls = true;
    s.caFile = d + "/ca.crt";
    TMqttClient c(s);
    c.Start();
    ASSERT_TRUE(WaitConnected(c)) << broker.log().toStdString();
    QSignalSpy acks(&c, &TMqttClient::published);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(c.Publish("t/tls", QByteArray::number(i), 1, false));
    // One wait may end after a single acknowledgement, so it is repeated until 50 are in or 5
    // seconds pass without a new one.
    while (acks.size() < 50 && acks.wait(5000)) {
    }
    EXPECT_EQ(acks.size(), 50);

    // Without the CA (the system's CAs then) or under another name the broker is not trusted,
    // and the handshake's failure is named.
    struct Case {
        const char* name;
        QString host, caFile;
        const char* says;
    };
    const Case cases[] = {
        {"no ca_file", "127.0.0.1", "", "certificate verify failed"},
        {"a self-signed broker", "127.0.0.1", d + "/self.crt", "certificate verify failed"},
        {"another name", "localhost", d + "/ca.crt", "host name verification failed"},
    };
    // Made before the loop, where the second case reads it. It bears the right name but did not
    // sign the broker's certificate.
    ASSERT_TRUE(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                     "/CN=127.0.0.1", "-keyout", "self.key", "-out", "self.crt"}));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MqttSettings bad = s;
        bad.host = k.host;
        bad.caFile = k.caFile;
        TMqttClient untrusting(bad);
        QSignalSpy lost(&untrusting, &TMqttClient::disconnected);
        untrusting.Start();
        ASSERT_TRUE(!lost.empty() || lost.wait(5000));
        EXPECT_FALSE(untrusting.Connected());
        const QString cause = lost.first().first().toString();
        EXPECT_TRUE(cause.contains(k.says)) << cause.toStdString();
        EXPECT_FALSE(cause.contains("Invalid function arguments")) << cause.toStdString();
    }
}

TEST(MqttClient, ASubscriptionTheBrokerRefusesIsNamedWithItsReason) {
    // The file ACL of this broker takes every subscription; its security plugin refuses them.
    QTemporaryDir dir;
    BrokerProcess broker(RefusingSubscriptions(dir.path(), "t/+/set/#"));
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    TMqttClient c(ClientOf(broker));
    QSignalSpy refused(&c, &TMqttClient::subscriptionRefused);
    c.Subscribe("t/+/set/#");
    c.Subscribe("t/+/status");
    c.Start();
    ASSERT_TRUE(WaitConnected(c));
    ASSERT_TRUE(refused.wait(5000));
    // The granted one answered too by now: the broker answers in order.
    QSignalSpy acks(&c, &TMqttClient::published);
    ASSERT_TRUE(c.Publish("t/x", "", 1, false));
    ASSERT_TRUE(acks.wait(5000));
    // Had the second topic been refused too, its answer would have come before the acknowledgement
    // and be counted here.
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().at(0).toByteArray(), "t/+/set/#");
    EXPECT_EQ(refused.first().at(1).toString(), "not authorized");
}
