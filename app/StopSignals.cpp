#include "app/StopSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int signalNumber) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {
    if (::pipe(g_pipe) != 0)
        return;
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TStopSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

TStopSignals::~TStopSignals() {
    if (m_notifier == nullptr)
        return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TStopSignals::readPipe() {
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit stopRequested(byte);
}

#elif defined(Q_OS_WIN)
#include <QMetaObject>

#include <atomic>
#include <csignal>
#include <windows.h>

namespace {

std::atomic<TStopSignals*> g_stops{nullptr};
HANDLE g_stopped = nullptr; // set once the program is done: a console closing waits for it

// Ctrl+C, Ctrl+Break, the console window closed, the user logging off, the PC shutting down.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    TStopSignals* stops = g_stops.load();
    if (stops == nullptr)
        return FALSE;
    const int number = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    // The handler runs on a thread of its own: the stop goes to the event loop.
    QMetaObject::invokeMethod(
        stops, [stops, number] { emit stops->stopRequested(number); }, Qt::QueuedConnection);
    // Windows ends the process as soon as the handler returns from these; it waits 5 s at most.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(g_stopped, 4500);
    return TRUE;
}

} // namespace

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {
    g_stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stops.store(this);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TStopSignals::~TStopSignals() {
    g_stops.store(nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    ::SetEvent(g_stopped);
}

void TStopSignals::readPipe() {}

#else

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {}
TStopSignals::~TStopSignals() = default;
void TStopSignals::readPipe() {}

#endif
