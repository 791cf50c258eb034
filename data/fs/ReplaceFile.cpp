/*
 * Replaces a whole file by running a Replacement from start to end, then syncing the folder so
 * that the new name lasts. The helpers make the temporary name and find the folder.
 */
#include "data/fs/FileSteps.h"
#include "data/fs/Files.h"
#include "data/fs/IoError.h"
#include "data/fs/Replacement.h"
#include "data/fs/Shared.h"

#include <cstdio>
#include <random>

namespace disk {

std::string TemporaryName(const std::string& fileName) {
    // One generator per thread, so calls need no lock.
    thread_local std::mt19937 random{std::random_device{}()};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    return fileName + suffix;
}

std::string FolderOf(const std::string& name) {
    const std::size_t slash = name.find_last_of(kSeparators);
    if (slash == std::string::npos)
        return ".";
    // "/a" gives "/", while "/a/b" gives "/a".
    return slash == 0 ? name.substr(0, 1) : name.substr(0, slash);
}

void Replace(const std::string& fileName, std::string_view bytes) {
    Replacement replacement(fileName);
    replacement.add(bytes);
    replacement.put();
    SyncFolder(FolderOf(fileName));
}

} // namespace disk
