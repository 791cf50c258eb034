#pragma once

#include "data/fs/Files.h"

namespace disk {

#ifdef _WIN32
inline constexpr const char* kSeparators = "/\\";
#else
inline constexpr const char* kSeparators = "/";
#endif

// Closes a File's handle; errors are for File::close to tell.
void CloseQuietly(std::intptr_t handle);

// The folder part of a name: "." when there is none.
std::string FolderOf(const std::string& name);

// Gives a replacement the permissions of the file it replaces (POSIX: its mode bits; Windows:
// nothing, the folder's inherited list already holds for both).
void KeepPermissions(File& replacement, const std::string& replaced);

// A name made unique within its folder: fileName, a dot and eight random hex digits.
std::string TemporaryName(const std::string& fileName);

} // namespace disk
