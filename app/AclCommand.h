#pragma once

#include <QStringList>

// True for "tarvik acl ...".
bool IsAclCommand(const QStringList& args);

// The site card list on the working folder: export, compare, apply a list, revoke a card. The
// arguments are the whole command line, program name first. Exit codes are in its --help.
int RunAclCommand(const QStringList& args);
