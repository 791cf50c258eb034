/*
 * Passes the converted file name and the bytes to disk::Replace.
 */
#include "data/ReplaceFile.h"

#include "data/RegularFile.h"

void ReplaceFile(const QString& fileName, std::string_view bytes) {
    disk::Replace(FilePath(fileName), bytes);
}
