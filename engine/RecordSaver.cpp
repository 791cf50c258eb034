#include "engine/RecordSaver.h"

#include "data/IoError.h"
#include "data/SystemFile.h"
#include "engine/HandOver.h"
#include "events/LogFile.h"

TRecordSaver::TRecordSaver(QObject* parent) : QObject(parent) {
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

TRecordSaver::~TRecordSaver() {
    Wait();
}

void TRecordSaver::Save(Job job) {
    auto shared = std::make_shared<Job>(std::move(job));
    HandOver::Start(m_pool, [this, shared] {
        try {
            for (RegularFile& log : shared->logs) {
                log.syncData();
                log.close();
            }
            WriteSystemFile(*shared->rec, shared->fileName);
            if (shared->saved)
                shared->saved();
        } catch (const std::exception& e) {
            HandOver::Invoke(this, [this, text = ErrorText(e)] { emit failed(text); });
        }
    });
}

void TRecordSaver::Wait() {
    m_pool.waitForDone();
    HandOver::Take();
}
