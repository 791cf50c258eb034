#pragma once

#include "data/SystemRec.h"

#include <QString>

// Systems/<serial as 4 uppercase hex digits>.sdf under the working folder, native separators.
QString SystemFileName(const QString& workDir, std::uint16_t serial);

// The operations raise IoError with the file name and the cause. A symbolic link or anything
// but a regular file in place of a system file is refused, for reading and for writing.

// Reads the first record of the file over rec (all bytes) and sets SetClockPending.
void LoadSystemFile(TSystemRec& rec, const QString& fileName);

// Initialises the fields of a new controller in rec (its Serial already set) and writes it.
void CreateSystemFile(TSystemRec& rec, const QString& fileName);

// Writes rec to the file named by its own Serial when rec.Online is set; nothing otherwise.
void SaveSystemFile(const TSystemRec& rec, const QString& workDir);

// Replaces the file with rec's bytes in one step (ReplaceFile): a temporary file in the same
// folder, synced, renamed over it, the folder synced; a new file is made 0640.
void WriteSystemFile(const TSystemRec& rec, const QString& fileName);
