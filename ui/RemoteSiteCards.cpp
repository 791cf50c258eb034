#include "ui/RemoteSiteCards.h"

#include "engine/ApplyProgress.h"
#include "net/client/RemoteSite.h"
#include "net/site/SiteTopics.h"

TRemoteSiteCards::TRemoteSiteCards(TRemoteSite& site, QObject* parent)
    : ISiteCards(parent), m_site(site),
      m_requester(site.Client(), site.Settings().site, site.Settings().mqtt.username,
                  AnswersTopic(site.Settings().site, site.Settings().mqtt.username,
                               site.Settings().mqtt.clientId, "acl")) {
    connect(&m_requester, &TAclRequester::listed, this, &ISiteCards::loaded);
    connect(&m_requester, &TAclRequester::answered, this, &ISiteCards::answered);
    connect(&m_requester, &TAclRequester::refused, this, &ISiteCards::failed);
}

void TRemoteSiteCards::Load() {
    guarded([this] { m_requester.Get(); });
}

void TRemoteSiteCards::Compare(const TSiteCardList& list) {
    guarded([&] { m_requester.Set(AclListRequest(list), true); });
}

void TRemoteSiteCards::Apply(const TSiteCardList& list) {
    guarded([&] { m_requester.Set(AclListRequest(list), false); });
}

void TRemoteSiteCards::Revoke(std::uint32_t card) {
    guarded([&] { m_requester.Revoke(card, false); });
}

std::map<std::uint16_t, int>
TRemoteSiteCards::WritesLeft(const std::vector<std::uint16_t>& serials) {
    // The records the logger last retained: they follow its line now and then.
    return WritesLeftOf(serials, [this](std::uint16_t serial) {
        return RetainedRecord(m_site.Controller(serial));
    });
}
