#include "engine/LineThread.h"

#include <exception>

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
    std::exception_ptr failed;
    QMetaObject::invokeMethod(
        m_context,
        [&fn, &failed] {
            try {
                fn();
            } catch (...) {
                failed = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failed)
        std::rethrow_exception(failed);
}

void TQueuedOutput::addEventLine(const std::string& line) {
    // The output goes with its context; this adapter may go first.
    QMetaObject::invokeMethod(
        &m_context, [&out = m_out, line] { out.addEventLine(line); }, Qt::QueuedConnection);
}

void TQueuedOutput::addSysLine(const std::string& line) {
    QMetaObject::invokeMethod(
        &m_context, [&out = m_out, line] { out.addSysLine(line); }, Qt::QueuedConnection);
}
