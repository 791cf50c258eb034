#pragma once

#include "data/SystemRec.h"

#include <QJsonObject>

struct TUsersEdit;

// What a dialog's OK changed, as the one command that gives the logger exactly that.

// set/users: every position whose card or texts the showing changed (Base against Work), or
// whose send or read flag it set. Empty "positions" when nothing changed.
QJsonObject UsersCommand(const TUsersEdit& edit);

// set/settings: the name, areas, door bytes and option bits that differ between base and work.
// The serial is not among them: only the logger's own PC may change it.
QJsonObject SettingsCommand(const TSystemRec& base, const TSystemRec& work);
