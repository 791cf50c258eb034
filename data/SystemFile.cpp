/*
 * Loads, creates and writes system files, each being the plain memory image of a TSystemRec, so
 * the layout of that struct is the file format. CreateSystemFile and SaveSystemFile both write
 * through WriteSystemFile, which checks the folder and leaves the replacing to ReplaceFile.
 */
#include "data/SystemFile.h"

#include "data/IoError.h"
#include "data/RegularFile.h"
#include "data/ReplaceFile.h"
#include "data/WorkFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

QString SystemFileName(const QString& workDir, std::uint16_t serial) {
    return WorkFileName(workDir,
                        QStringLiteral("Systems/") + SerialText(serial) + QStringLiteral(".sdf"));
}

void LoadSystemFile(TSystemRec& rec, const QString& fileName) {
    RegularFile file = OpenRegularFile(fileName, FileAccess::Read, Links::Refuse);
    // Bytes beyond one record are not read. A shorter file is refused before rec is touched, so a
    // failed load leaves rec as it was.
    const QByteArray bytes = ReadBytes(file, sizeof(TSystemRec));
    if (bytes.size() != static_cast<qsizetype>(sizeof(TSystemRec)))
        throw IoError(fileName, QStringLiteral("Read beyond end of file"));
    file.close();
    std::memcpy(static_cast<void*>(&rec), bytes.constData(), sizeof rec);
    rec.SetClockPending = 1;
}

void CreateSystemFile(TSystemRec& rec, const QString& fileName) {
    const std::string serial = SerialText(rec.Serial).toStdString();
    rec.Name.set("Controller #" + serial);
    for (int i = 0; i < kUserCount; ++i) {
        TUserRec& u = rec.Users[i];
        u.Name.set("User nr." + std::to_string(i));
        u.Udf1.set("");
        u.Udf2.set("");
        u.Udf3.set("");
        u.SendPending = 0;
        // Marks the position as not yet read, so SiteCardsOf passes over it. The Card value itself
        // is not set here.
        u.ReadPending = 1;
    }
    // Has to follow the loop, which names position 0 "User nr.0".
    rec.Users[0].Name.set("Master user");
    rec.ReadConfPending = 1;
    rec.SetConfLoPending = 0;
    rec.SetConfHiPending = 0;
    rec.ReloadConfPending = 0;
    rec.SetClockPending = 1;
    // Read indexes of the controller before would log entries of this ring that were never new.
    rec.BufIn = 0;
    rec.BufOut = 0;
    // A copy of the name set above, so it has to come after that.
    rec.CreatedName = rec.Name;
    rec.Description.set("Description here...");
    rec.SerialText.set(serial);
    rec.UdfCaption1.set("User defined 1");
    rec.UdfCaption2.set("User defined 2");
    rec.UdfCaption3.set("User defined 3");
    WriteSystemFile(rec, fileName);
}

void WriteSystemFile(const TSystemRec& rec, const QString& fileName) {
    // Never create the folder: a missing Systems folder is the operator's to fix.
    if (!QFileInfo(fileName).absoluteDir().exists())
        throw IoError(fileName, QStringLiteral("The folder does not exist"));
    ReplaceFile(fileName, std::string_view(reinterpret_cast<const char*>(&rec), sizeof rec));
}

void SaveSystemFile(const TSystemRec& rec, const QString& workDir) {
    // Returns without an error, so the caller gets no sign that nothing was written.
    if (rec.Online == 0)
        return;
    WriteSystemFile(rec, SystemFileName(workDir, rec.Serial));
}
