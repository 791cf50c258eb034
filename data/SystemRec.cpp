/*
 * Scans the pending flags of all user slots, stopping at the first nonzero one; the record itself
 * is not changed.
 */
#include "data/SystemRec.h"

#include <algorithm>

bool AnyReadPending(const TSystemRec& rec) {
    return std::any_of(std::begin(rec.Users), std::end(rec.Users),
                       [](const TUserRec& u) { return u.ReadPending != 0; });
}

bool AnySendPending(const TSystemRec& rec) {
    return std::any_of(std::begin(rec.Users), std::end(rec.Users),
                       [](const TUserRec& u) { return u.SendPending != 0; });
}
