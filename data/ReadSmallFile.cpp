#include "data/ReadSmallFile.h"

#include "data/IoError.h"

QByteArray ReadSmallFile(const QString& fileName, qint64 maxBytes, Links links) {
    RegularFile file = OpenRegularFile(fileName, FileAccess::Read, links);
    const auto tooBig = [&] {
        return IoError(fileName, QStringLiteral("Larger than %1 bytes; not read").arg(maxBytes));
    };
    const qint64 size = file.size();
    if (size > maxBytes)
        throw tooBig();
    // One byte more than the size tells a file that grew since fstat.
    QByteArray bytes = ReadBytes(file, size + 1);
    if (bytes.size() > maxBytes)
        throw tooBig();
    file.close();
    return bytes;
}
