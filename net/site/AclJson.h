#pragma once

#include "data/SiteCards.h"
#include "engine/SiteCardsDesk.h"
#include "net/site/CommandFields.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <span>
#include <vector>

// The site card list on the broker as JSON: a door is its serial (four upper-case hex digits)
// and name; a card is a row with its texts and, keyed by serial, whether it opens each door:
//
//   {"card": "0C:12345", "name": "Ann", "udf1": "", "udf2": "", "udf3": "",
//    "doors": {"00AB": true, "1A2B": false}}

// An answer, at most (300 people are about 60 KiB).
inline constexpr qsizetype kMaxAclAnswer = 1 << 20;

QJsonObject SiteCardJson(const TSiteCard& card, const std::vector<TSiteDoor>& doors);

// acl/get's answer from row `from` on: {"doors": [{"serial", "name", "unread"}], "cards": [...],
// "next": the first row left out}, "next" only when rows are left out to keep the answer within
// maxBytes. unread: per door, its positions not read yet (left out of the list).
QJsonObject AclListPage(const TSiteCardList& list, std::span<const int> unread, std::size_t from,
                        qsizetype maxBytes);

// One page read back: its rows appended to list (its doors taken from the first page). False
// with why when it does not read.
bool ReadAclListPage(const QJsonObject& page, TSiteCardList& list, std::vector<int>& unread,
                     QString& why);

// The list an acl/set wants, made from the list the records hold now:
// - a whole list: "cards" (every card of the site, each once), and "doors", the serials it has
//   columns for (every door when absent); a door it has no column for is left as it is;
// - or a delta on the current list: "add" rows (a card there already takes the row as given),
//   "change" rows of cards in the list (only the texts and doors they name change), "remove"
//   cards (gone from every door).
// Raises CommandRefused.
TSiteCardList AclWantedList(const TSiteCardList& current, const QJsonObject& request);

// A site of several lines: the share of a site-wide acl/set that a line whose list is current
// takes. Columns and row doors of the other lines' doors are left out, and so are the changes of
// cards none of this line's doors holds; a door no line has is thus left to the requester to name.
QJsonObject AclShareOfLine(const QJsonObject& request, const TSiteCardList& current);

// The whole-list request for list; a row names the doors it opens.
QJsonObject AclListRequest(const TSiteCardList& list);

// One door of a compare as its answer shows it: {"serial", "name", "listed", "unread", "add",
// "remove", "change", "send" (positions not sent yet): [{"card", "position"}], their counts,
// "unchanged", "unsent", "full": [cards without a free position]}; and back, without the edit.
QJsonObject DoorCompareJson(const TDoorCompare& d);
TDoorCompare DoorCompareFromJson(const QJsonObject& o);

// An answer as published: the first with each door's compare (compare true), the later ones with
// each door's serial and state only.
QJsonObject AclAnswerJson(const TAclAnswer& answer, bool compare);
TAclAnswer ReadAclAnswer(const QJsonObject& reply);
