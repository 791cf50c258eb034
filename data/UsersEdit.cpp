/*
 * Keeps the users dialog's edits apart from the main record until they are committed. TakeUsers
 * has to run first, since Base is what later changes are measured against; the other functions
 * then alter Work and note in SendSet and ReadSet which flags were set here. Commit brings the
 * result into main.
 */
#include "data/UsersEdit.h"

#include "data/CardCode.h"
#include "data/RecordEdit.h"

#include <algorithm>

namespace {

// Changed cards and texts by field, then the flags the showing set.
void Commit(TSystemRec& main, const TUsersEdit& edit) {
    ApplyRecordEdit(main, UsersEditOf(edit));
}

} // namespace

void TakeUsers(TUsersEdit& edit, const TSystemRec& main) {
    edit.Base = main;
    edit.Work = main;
    edit.SendSet.fill(false);
    edit.ReadSet.fill(false);
}

void DeleteUserCard(TUsersEdit& edit, int position) {
    TUserRec& u = edit.Work.Users[position];
    // A card without the valid bit is left as it is and not marked. The position must be within
    // 0..511, as nothing checks it here.
    if (u.Card & 1u) {
        u.Card = 0;
        u.SendPending = 1;
        edit.SendSet[static_cast<std::size_t>(position)] = true;
    }
}

void MarkAllForSending(TUsersEdit& edit) {
    for (auto& u : edit.Work.Users)
        u.SendPending = 1;
    edit.SendSet.fill(true);
}

void MarkAllForReading(TUsersEdit& edit) {
    for (auto& u : edit.Work.Users)
        u.ReadPending = 1;
    edit.ReadSet.fill(true);
}

void TakeUserRows(TUsersEdit& edit, std::span<const TUserRow> rows) {
    const auto n = std::min<std::size_t>(rows.size(), kUserCount);
    for (std::size_t p = 0; p < n; ++p) {
        const TUserRow& row = rows[p];
        TUserRec& u = edit.Work.Users[p];
        u.Name.set(row.Name);
        u.Udf1.set(row.Udf1);
        u.Udf2.set(row.Udf2);
        u.Udf3.set(row.Udf3);
        // Compares texts, so an untouched card is neither converted again nor sent.
        if (CardToText(u.Card) != row.Card) {
            u.Card = CardFromText(row.Card, CardTextMode::Strict);
            u.SendPending = 1;
            edit.SendSet[p] = true;
        }
    }
}

void ApplyUserRows(TSystemRec& main, TUsersEdit& edit, std::span<const TUserRow> rows) {
    TakeUserRows(edit, rows);
    Commit(main, edit);
}

void TakeImport(TUsersEdit& edit, const std::vector<TUserCsvLine>& lines) {
    ApplyUsersCsv(edit.Work, lines);
    // An imported card that never reached the door would be a lost edit.
    for (std::size_t p = 0; p < kUserCount; ++p) {
        // Compared with Base, so a card imported with its old value gets no mark.
        if (edit.Work.Users[p].Card != edit.Base.Users[p].Card) {
            edit.Work.Users[p].SendPending = 1;
            edit.SendSet[p] = true;
        }
    }
}

void ImportUsers(TSystemRec& main, TUsersEdit& edit, const std::vector<TUserCsvLine>& lines) {
    TakeUsers(edit, main);
    TakeImport(edit, lines);
    Commit(main, edit);
}
