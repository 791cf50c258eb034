#pragma once

#include "data/SystemRec.h"
#include "data/UsersCsv.h"

#include <array>
#include <span>
#include <string>
#include <vector>

// One showing of the users dialog: the main record as the showing took it (Base), the dialog's
// copy (Work), and the pending flags the operator set in it. The flags are kept apart because
// one that was already set when the showing began looks unchanged in Work, while the engine may
// clear it in the main record before OK: a deleted card would then never be sent.
struct TUsersEdit {
    TSystemRec Base{};
    TSystemRec Work{};
    std::array<bool, kUserCount> SendSet{};
    std::array<bool, kUserCount> ReadSet{};
};

// Activation, export and import start again from the main record; earlier marks are dropped.
void TakeUsers(TUsersEdit& edit, const TSystemRec& main);

// Delete key on a position's card cell: a valid card is cleared and marked for sending.
void DeleteUserCard(TUsersEdit& edit, int position);

// Re-Send and Re-Load: every position marked.
void MarkAllForSending(TUsersEdit& edit);
void MarkAllForReading(TUsersEdit& edit);

// One grid row as the operator left it, texts as Windows-1252 bytes.
struct TUserRow {
    std::string Card, Name, Udf1, Udf2, Udf3;
};

// OK: the rows into Work (texts cut to 30 characters; a card text that differs from the card's
// own is converted strictly and marked for sending), then into main what this showing changed
// and every flag it set, whatever main holds by now. A card that does not convert raises
// ConvertError with main untouched; the rows before it stay in Work.
void ApplyUserRows(TSystemRec& main, TUsersEdit& edit, std::span<const TUserRow> rows);
// The rows into Work only, as ApplyUserRows does before it commits.
void TakeUserRows(TUsersEdit& edit, std::span<const TUserRow> rows);

// Import: the file's lines over Work; a position whose card the file changed is marked for
// sending, so that the imported cards reach the door.
void TakeImport(TUsersEdit& edit, const std::vector<TUserCsvLine>& lines);
// The same over a fresh copy of the main record, committed at once.
void ImportUsers(TSystemRec& main, TUsersEdit& edit, const std::vector<TUserCsvLine>& lines);
