#include "data/FileSteps.h"

#include <atomic>

namespace {
std::atomic<IFileSteps*> watcher{nullptr};
} // namespace

void WatchFileSteps(IFileSteps* w) {
    watcher.store(w);
}

void BeforeFileStep(FileStep step, const QString& name, const QString& from) {
    if (IFileSteps* w = watcher.load())
        w->Before(step, name, from);
}

void AfterFileStep(FileStep step, const QString& name) {
    if (IFileSteps* w = watcher.load())
        w->After(step, name);
}
