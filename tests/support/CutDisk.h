#pragma once

#include "data/fs/FileSteps.h"

#include <QString>

#include <map>
#include <mutex>
#include <stdexcept>

// The program stopped at a step: what the disk holds is what it held then.
struct Killed : std::runtime_error {
    Killed() : std::runtime_error("killed") {}
};

// A disk that the test stops. It counts the steps that change one folder; at step stopAt the
// program is killed: that step and every later one, in any folder, raises Killed and changes
// nothing. Cut() then drops what was not synced, as a power cut does: each file keeps the data of
// its last sync and the folder the names of its last sync (a file made or renamed since, and not
// synced into the folder, is gone or back under its old name).
class CutDisk : public IFileSteps {
public:
    explicit CutDisk(const QString& folder, int stopAt = -1);
    ~CutDisk() override;

    int Steps() const;
    bool Dead() const;
    void Cut();

    void Before(FileStep step, const std::string& name, const std::string& from) override;
    void After(FileStep step, const std::string& name) override;

private:
    bool under(const QString& name) const;

    mutable std::mutex m_mutex;
    QString m_folder;
    int m_stopAt;
    int m_steps = 0;
    bool m_dead = false;
    int m_next = 0;
    std::map<QString, int> m_names;   // as the folder holds them now
    std::map<QString, int> m_durable; // as they were at its last sync
    std::map<int, QByteArray> m_data; // each file's data at its last sync
};
