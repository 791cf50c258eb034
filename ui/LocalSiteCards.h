#pragma once

#include "engine/SiteCardsDesk.h"
#include "ui/SiteCardsSource.h"

#include <cstdint>

class TLineSession;

// The site cards of this PC's session: compared with its records, applied through its edit door.
class TLocalSiteCards final : public ISiteCards {
    Q_OBJECT
public:
    explicit TLocalSiteCards(TLineSession& session, QObject* parent = nullptr);

    void Load() override;
    void Compare(const TSiteCardList& list) override;
    void Apply(const TSiteCardList& list) override;
    void Revoke(std::uint32_t card) override;
    std::map<std::uint16_t, int> WritesLeft(const std::vector<std::uint16_t>& serials) override;

private:
    TLineSession& m_session;
    TSiteCardsDesk m_desk;
    std::uint64_t m_request = 0; // whose later answers are shown
};
