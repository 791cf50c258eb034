#include "ui/LocalSiteCards.h"

#include "data/IoError.h"
#include "engine/ApplyProgress.h"
#include "engine/LineSession.h"

TLocalSiteCards::TLocalSiteCards(TLineSession& session, QObject* parent)
    : ISiteCards(parent), m_session(session), m_desk(session) {
    connect(&m_desk, &TSiteCardsDesk::answered, this,
            [this](std::uint64_t request, const TAclAnswer& a) {
                if (request == m_request)
                    emit answered(a);
            });
}

void TLocalSiteCards::Load() {
    guarded([this] {
        std::vector<int> unread;
        const TSiteCardList list = m_desk.List(unread);
        emit loaded(list, unread);
    });
}

void TLocalSiteCards::Compare(const TSiteCardList& list) {
    guarded([&] {
        emit answered(TSiteCardsDesk::Compared(QStringLiteral("compare"), m_desk.Compare(list)));
    });
}

void TLocalSiteCards::Apply(const TSiteCardList& list) {
    guarded([&] {
        const TAclAnswer first =
            m_desk.Hand(QStringLiteral("apply"), m_desk.Compare(list), m_request);
        emit answered(first);
    });
}

void TLocalSiteCards::Revoke(std::uint32_t card) {
    guarded([&] {
        const TAclAnswer first =
            m_desk.Hand(QStringLiteral("revoke"), m_desk.Revoke(card), m_request);
        emit answered(first);
    });
}

std::map<std::uint16_t, int>
TLocalSiteCards::WritesLeft(const std::vector<std::uint16_t>& serials) {
    return WritesLeftOf(serials,
                        [this](std::uint16_t serial) { return m_session.LoadedRecord(serial); });
}
