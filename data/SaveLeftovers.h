#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <vector>

// A save cut short by a crash leaves its temporary file for good: the name of the file it was
// to replace, a dot and eight lower-case hexadecimal digits (CreateTemporaryNextTo). Nothing
// else writes such a file while the folder's lock is held, so the next start removes them.

// The name of the file that name is a temporary of, or an empty view when it is none.
QStringView ReplacedByTemporary(QStringView name);

struct TLeftovers {
    struct Failure {
        QString File, Cause; // also a folder that cannot be read
    };
    QStringList Removed; // as folder/name
    std::vector<Failure> Failures;
};

// Removes from folder the regular files that are temporaries of a file name replaced accepts.
// A link, a folder or anything else under such a name stays, and no link is followed to reach
// a file. A folder that does not exist holds none.
void RemoveSaveLeftovers(const QString& folder, const std::function<bool(QStringView)>& replaced,
                         TLeftovers& found);
