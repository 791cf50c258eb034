#pragma once

#include "data/RegularFile.h"
#include "data/SystemRec.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <vector>

// The saves that follow the log, made on a thread of their own so that their syncs never hold
// up the line: the log files named are put on disk first, then the record is written. Saves
// run one at a time, in the order given.
class TRecordSaver : public QObject {
    Q_OBJECT
public:
    struct Job {
        std::unique_ptr<TSystemRec> rec = std::make_unique<TSystemRec>();
        QString fileName;
        std::vector<RegularFile> logs; // written since the last save: synced before it
        std::function<void()> saved;   // on the saver's thread, once the record is written
    };

    explicit TRecordSaver(QObject* parent = nullptr);
    ~TRecordSaver() override;

    void Save(Job job);
    // Returns once every save given has been made; a save on the caller's thread follows.
    void Wait();

signals:
    void failed(const QString& message); // queued to the thread that gave the job

private:
    QThreadPool m_pool;
};
