#pragma once

#include "net/client/AclRequester.h"
#include "ui/SiteCardsSource.h"

class TRemoteSite;

// The site cards of a logger through the broker: acl/get, acl/set and acl/revoke.
class TRemoteSiteCards final : public ISiteCards {
    Q_OBJECT
public:
    explicit TRemoteSiteCards(TRemoteSite& site, QObject* parent = nullptr);

    void Load() override;
    void Compare(const TSiteCardList& list) override;
    void Apply(const TSiteCardList& list) override;
    void Revoke(std::uint32_t card) override;
    std::map<std::uint16_t, int> WritesLeft(const std::vector<std::uint16_t>& serials) override;

private:
    TRemoteSite& m_site;
    TAclRequester m_requester;
};
