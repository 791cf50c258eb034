#pragma once

#include "data/SiteCards.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What every form of "tarvik acl" prints, on the working folder or through a logger.

// Exit codes, as the help tells them.
inline constexpr int kAclDone = 0;       // nothing to change, or every change kept
inline constexpr int kAclLeft = 1;       // compare: changes to make; apply, revoke: some left
inline constexpr int kAclBadInput = 2;   // a bad option, card or list
inline constexpr int kAclFileError = 3;  // a file not read or written
inline constexpr int kAclFolderUsed = 4; // another program works the folder
inline constexpr int kAclNotReached = 5; // the broker not reached, or no logger serves the site

void Print(const QString& text);
// With "tarvik acl: " in front, on stderr.
void PrintError(const QString& text);
// "00AB Front", or the serial alone.
QString DoorName(const TDoorCompare& d);
// One door of a compare: a summary line, then a line per change; names from list.
void PrintCompare(const TDoorCompare& d, const TSiteCardList& list);
void PrintRevoke(const TDoorCompare& d);
bool AllPlaced(const std::vector<TDoorCompare>& doors);
// Whether any door has something to change or to send.
bool AnyChange(const std::vector<TDoorCompare>& doors);
// The list in a CSV file, its errors printed; nullopt when it has any.
std::optional<TSiteCardList> ReadList(const QString& fileName);
// The list written to fileName, "-" for stdout. Raises IoError.
void WriteList(const TSiteCardList& list, const QString& fileName);
