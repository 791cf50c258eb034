#include "net/client/AclRequester.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/AclJson.h"
#include "net/site/RequestBounds.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>
#include <string>

namespace {

// A list the logger would refuse: a few cards whose holders' texts add up to over its bound.
TSiteCardList OverTheBound() {
    TSiteCardList list;
    list.Doors = {{0x00AB, "Front"}};
    for (std::uint32_t c = 1; c <= 3; ++c)
        list.Cards.push_back({0x0C000001 | c << 8, std::string(400'000, 'x'), "", "", "", {true}});
    return list;
}

std::string NotSent(TAclRequester& requester, const QJsonObject& request) {
    try {
        requester.Set(request, false);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "sent";
}

} // namespace

TEST(AclRequester, AListOverTheLoggersBoundIsNotSentAndSaysItsSize) {
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    TMqttClient client(settings); // never connected
    TAclRequester requester(client, QStringLiteral("s1"), QString(), "tarvik/s1/answers/x");

    const QJsonObject big = AclListRequest(OverTheBound());
    const qsizetype size = QJsonDocument(big).toJson(QJsonDocument::Compact).size();
    ASSERT_GT(size, kMaxLargePayload);
    EXPECT_NE(NotSent(requester, big).find("over the 1048576 a logger takes"), std::string::npos);
    // A list within the bound goes as far as the connection.
    EXPECT_NE(NotSent(requester, QJsonObject{{"cards", QJsonArray{}}}).find("cannot be reached"),
              std::string::npos);
}
