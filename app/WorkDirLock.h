#pragma once

#include <QLockFile>
#include <QString>

// One program per working folder: two would overwrite each other's system files. The logger,
// the window and a `tarvik acl` that writes hold <workdir>/tarvik.lock while they run; the lock
// of a program that died is taken over.
class TWorkDirLock {
public:
    explicit TWorkDirLock(const QString& workDir);

    bool Held() const { return m_refusal.isEmpty(); }
    // Why the lock was not had, naming the program that holds it.
    const QString& Refusal() const { return m_refusal; }

private:
    QLockFile m_lock;
    QString m_refusal;
};
