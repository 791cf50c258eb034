#include "engine/LineThread.h"

#include "engine/HandOver.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

TLineThread::TLineThread() : m_context(new QObject) {
    m_thread.setObjectName(QStringLiteral("line"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

TLineThread::~TLineThread() {
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

void TLineThread::Run(const std::function<void()>& fn) {
    if (QThread::currentThread() == &m_thread) {
        fn();
        return;
    }
    // Waited for here rather than by a blocking queued call: nothing of the call is left on
    // this thread's stack for the line's thread to read once this one goes on.
    struct Done {
        std::mutex mutex;
        std::condition_variable ended;
        bool over = false;
        std::exception_ptr failed;
    };
    auto done = std::make_shared<Done>();
    HandOver::Invoke(m_context, [&fn, done] {
        std::exception_ptr failed;
        try {
            fn();
        } catch (...) {
            failed = std::current_exception();
        }
        const std::lock_guard lock(done->mutex);
        done->failed = failed;
        done->over = true;
        done->ended.notify_one();
    });
    std::unique_lock lock(done->mutex);
    done->ended.wait(lock, [&done] { return done->over; });
    if (done->failed)
        std::rethrow_exception(done->failed);
}

void TQueuedOutput::addEventLine(const std::string& line) {
    // The output goes with its context; this adapter may go first.
    HandOver::Invoke(&m_context, [&out = m_out, line] { out.addEventLine(line); });
}

void TQueuedOutput::addSysLine(const std::string& line) {
    HandOver::Invoke(&m_context, [&out = m_out, line] { out.addSysLine(line); });
}
