#pragma once

#include "data/SystemRec.h"

#include <cstddef>
#include <span>
#include <vector>

// One field of a TSystemRec by its bytes.
struct TFieldSpan {
    std::size_t offset;
    std::size_t size;
};

// A dialog edits a copy of the main record while the engine keeps changing the original.
// Writes into main every field whose bytes differ between base (the copy the dialog started
// from) and work (what it ends with); every other field of main stays as the engine left it.
void MergeChangedFields(TSystemRec& main, const TSystemRec& base, const TSystemRec& work,
                        std::span<const TFieldSpan> fields);

// What the users dialog edits: Card, Name, Udf1-3 of all positions. The pending flags it sets
// are written apart (UsersEdit).
std::vector<TFieldSpan> UserDialogFields();

// What the controller dialog edits: name, door bytes, options, serial and areas. The flags its
// OK sets are written apart (CtrlEdit).
std::vector<TFieldSpan> CtrlDialogFields();
