#pragma once

#include <string>

// The steps that change what the disk holds. Each passes the watcher first: tests stop the
// program at any of them (a kill) or drop what was not synced when it stopped (a power cut).
enum class FileStep {
    Create,     // a file made (name: the file)
    Write,      // bytes written, not yet synced
    Truncate,   // a file cut back
    Sync,       // a file's data on disk
    Rename,     // name: the new name; from: the old
    Remove,     // a file unlinked
    SyncFolder, // renames, creations and removals in the folder on disk
};

class IFileSteps {
public:
    virtual ~IFileSteps() = default;
    // Before the step; it may raise, and the step is then not made.
    virtual void Before(FileStep step, const std::string& name, const std::string& from) = 0;
    // After the step was made.
    virtual void After(FileStep step, const std::string& name) = 0;
};

// The watcher of every step from now on; null: none. Tests only.
void WatchFileSteps(IFileSteps* watcher);

void BeforeFileStep(FileStep step, const std::string& name, const std::string& from = {});
void AfterFileStep(FileStep step, const std::string& name);
