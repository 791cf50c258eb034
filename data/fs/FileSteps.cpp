/*
 * Hands the file steps to one watcher shared by all threads. The pointer is not owned, so the
 * watcher must outlive its use here.
 */
#include "data/fs/FileSteps.h"

#include <atomic>

namespace {
std::atomic<IFileSteps*> watcher{nullptr};
} // namespace

void WatchFileSteps(IFileSteps* w) {
    watcher.store(w);
}

void BeforeFileStep(FileStep step, const std::string& name, const std::string& from) {
    if (IFileSteps* w = watcher.load())
        w->Before(step, name, from);
}

void AfterFileStep(FileStep step, const std::string& name) {
    if (IFileSteps* w = watcher.load())
        w->After(step, name);
}
