#include "data/UsersEdit.h"

#include "data/CardCode.h"
#include "data/RecordMerge.h"

#include <algorithm>

namespace {

// Changed cards and texts by field, then the flags the showing set.
void Commit(TSystemRec& main, const TUsersEdit& edit) {
    MergeChangedFields(main, edit.Base, edit.Work, UserDialogFields());
    for (std::size_t p = 0; p < edit.SendSet.size(); ++p) {
        if (edit.SendSet[p])
            main.Users[p].SendPending = 1;
        if (edit.ReadSet[p])
            main.Users[p].ReadPending = 1;
    }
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

void ApplyUserRows(TSystemRec& main, TUsersEdit& edit, std::span<const TUserRow> rows) {
    const auto n = std::min<std::size_t>(rows.size(), kUserCount);
    for (std::size_t p = 0; p < n; ++p) {
        const TUserRow& row = rows[p];
        TUserRec& u = edit.Work.Users[p];
        u.Name.set(row.Name);
        u.Udf1.set(row.Udf1);
        u.Udf2.set(row.Udf2);
        u.Udf3.set(row.Udf3);
        if (CardToText(u.Card) != row.Card) {
            u.Card = CardFromText(row.Card, CardTextMode::Strict);
            u.SendPending = 1;
            edit.SendSet[p] = true;
        }
    }
    Commit(main, edit);
}

void ImportUsers(TSystemRec& main, TUsersEdit& edit, const std::vector<TUserCsvLine>& lines) {
    TakeUsers(edit, main);
    ApplyUsersCsv(edit.Work, lines);
    Commit(main, edit);
}
