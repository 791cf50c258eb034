#pragma once

#include "data/SaveLeftovers.h"

#include <QString>
#include <QStringList>

// The temporaries that saves cut short by a crash left in the working folder: of the system
// files, the journals of kept edits beside them and the list of what was published
// (Systems/), and of the outbox cursors
// (Logs/<SSSS>/, a linked log folder left alone as the cursor's save leaves it). For the start,
// while the folder's lock is held and before anything is saved.
TLeftovers RemoveWorkLeftovers(const QString& workDir);

// What the system messages say of them: none when nothing was found.
QStringList LeftoversMessages(const QString& workDir, const TLeftovers& found);
