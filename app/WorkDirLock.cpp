/*
 * Takes the folder's lock file on construction and holds it until the object is destroyed, when
 * QLockFile releases it. A failure becomes a text instead of an exception. That text is also the
 * only record of the outcome: empty means held, so each failing path has to fill it.
 */
#include "app/WorkDirLock.h"

#include "data/WorkFiles.h"

#include <QDir>

TWorkDirLock::TWorkDirLock(const QString& workDir)
    : m_lock(WorkFileName(workDir, QStringLiteral("tarvik.lock"))) {
    // A logger runs for months: the lock is stale only when its program is gone, never by age.
    m_lock.setStaleLockTime(0);
    // Zero means one attempt without waiting for the holder.
    if (m_lock.tryLock(0))
        return;
    const QString folder = QDir::toNativeSeparators(QDir(workDir).absolutePath());
    qint64 pid = 0;
    QString host, program;
    // This error means that another holds the lock; others, such as a missing permission, go on to
    // the last message.
    if (m_lock.error() == QLockFile::LockFailedError) {
        // Unreadable while its holder is still writing it.
        const QString holder =
            m_lock.getLockInfo(&pid, &host, &program)
                ? QStringLiteral("%1 (pid %2 on %3)")
                      .arg(program.isEmpty() ? QStringLiteral("another program") : program)
                      .arg(pid)
                      .arg(host)
                : QStringLiteral("another program");
        m_refusal = QStringLiteral("the working folder %1 is in use by %2; one program at a time "
                                   "works a folder: to see or edit that site beside it, open the "
                                   "window with --attach (through the logger's broker), or stop "
                                   "that program first")
                        .arg(folder, holder);
        return;
    }
    m_refusal = QStringLiteral("the working folder %1 cannot be locked (%2 cannot be written)")
                    .arg(folder, m_lock.fileName());
}
