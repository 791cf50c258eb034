#include "engine/RecordSaver.h"

#include "data/IoError.h"
#include "data/SystemFile.h"
#include "engine/HandOver.h"
#include "events/LogFile.h"

#include <QRunnable>

TRecordSaver::TRecordSaver(QObject* parent) : QObject(parent) {
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

TRecordSaver::~TRecordSaver() {
    Wait();
}

namespace {
// Reads nothing of its job before the hand-over is seen.
class SaveRun final : public QRunnable {
public:
    explicit SaveRun(std::function<void()> job) : m_job(std::move(job)) {}
    void run() override {
        HandOver::Take();
        m_job();
        HandOver::Give();
    }

private:
    std::function<void()> m_job;
};
} // namespace

void TRecordSaver::Save(Job job) {
    auto shared = std::make_shared<Job>(std::move(job));
    auto* run = new SaveRun([this, shared] {
        try {
            for (RegularFile& log : shared->logs) {
                log.fdatasync();
                log.close();
            }
            WriteSystemFile(*shared->rec, shared->fileName);
            if (shared->saved)
                shared->saved();
        } catch (const std::exception& e) {
            HandOver::Invoke(this, [this, text = ErrorText(e)] { emit failed(text); });
        }
    });
    HandOver::Give();
    m_pool.start(run);
}

void TRecordSaver::Wait() {
    m_pool.waitForDone();
    HandOver::Take();
}
