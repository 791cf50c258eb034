/*
 * Models what a folder on disk would hold after a kill or a power cut, while the real files are
 * changed as usual. Names map to file ids and ids to synced data, so a rename moves a name without
 * touching data. The object registers itself for file steps on construction and withdraws on
 * destruction; Before() counts steps and tracks names, After() records syncs, and Cut() rewrites
 * the folder from the synced state. One mutex guards it all.
 */
#include "CutDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray ReadAll(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

CutDisk::CutDisk(const QString& folder, int stopAt)
    : m_folder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())), m_stopAt(stopAt) {
    for (const QFileInfo& f : QDir(m_folder).entryInfoList(QDir::Files)) {
        const int id = ++m_next;
        m_names[f.absoluteFilePath()] = id;
        m_data[id] = ReadAll(f.absoluteFilePath());
    }
    // Whatever is there at the start counts as synced, both names and data.
    m_durable = m_names;
    WatchFileSteps(this);
}

CutDisk::~CutDisk() {
    WatchFileSteps(nullptr);
}

int CutDisk::Steps() const {
    const std::lock_guard lock(m_mutex);
    return m_steps;
}

bool CutDisk::Dead() const {
    const std::lock_guard lock(m_mutex);
    return m_dead;
}

bool CutDisk::under(const QString& name) const {
    const QString clean = QDir::cleanPath(QFileInfo(name).absoluteFilePath());
    // The slash keeps a sibling out: "/t/work2" is not under "/t/work".
    return clean == m_folder || clean.startsWith(m_folder + '/');
}

void CutDisk::Before(FileStep step, const std::string& path, const std::string& fromPath) {
    const QString name = QString::fromStdString(path);
    const QString from = QString::fromStdString(fromPath);
    const std::lock_guard lock(m_mutex);
    // Tested before the folder, since a killed program can do nothing elsewhere either.
    if (m_dead)
        throw Killed();
    if (!under(name))
        return;
    // Counts from 0: stopAt 2 lets two steps through and kills the third, before the maps change.
    // The default -1 never matches.
    if (m_steps++ == m_stopAt) {
        m_dead = true;
        throw Killed();
    }
    const QString file = QFileInfo(name).absoluteFilePath();
    switch (step) {
    case FileStep::Create:
        // An existing file keeps its id, and with it the data of its last sync.
        if (!QFileInfo::exists(file))
            m_names[file] = ++m_next;
        break;
    case FileStep::Rename: {
        const QString old = QFileInfo(from).absoluteFilePath();
        // The replaced file's id leaves m_names only; m_durable may still hold it, so its data
        // stays in m_data.
        m_names[file] = m_names[old];
        m_names.erase(old);
        break;
    }
    case FileStep::Remove:
        m_names.erase(file);
        break;
    default:
        break;
    }
}

void CutDisk::After(FileStep step, const std::string& path) {
    const QString name = QString::fromStdString(path);
    const std::lock_guard lock(m_mutex);
    if (!under(name))
        return;
    const QString file = QFileInfo(name).absoluteFilePath();
    // Stored by id, so data synced under a temporary name follows the file through its rename.
    if (step == FileStep::Sync && m_names.count(file) != 0)
        m_data[m_names[file]] = ReadAll(file);
    if (step == FileStep::SyncFolder)
        m_durable = m_names;
}

void CutDisk::Cut() {
    const std::lock_guard lock(m_mutex);
    for (const QFileInfo& f : QDir(m_folder).entryInfoList(QDir::Files))
        QFile::remove(f.absoluteFilePath());
    // Say "a" was replaced by renaming a synced "a.tmp", made since the last folder sync: "a"
    // returns with its old data and "a.tmp" is gone.
    for (const auto& [name, id] : m_durable) {
        QFile f(name);
        // A name that was synced while its data never was comes back as an empty file.
        if (f.open(QIODevice::WriteOnly))
            f.write(m_data.count(id) != 0 ? m_data.at(id) : QByteArray());
    }
}
