// tarvik-sim: a line of simulated controllers on a pseudo-terminal.

#include "sim/Control.h"
#include "sim/Line.h"
#include "sim/Pacer.h"
#include "sim/Pty.h"
#include "sim/SimConfig.h"

#include <QDateTime>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

class Simulator {
public:
    explicit Simulator(const SimConfig& cfg)
        : m_iniPath(cfg.writeIni), m_line(cfg.seed ^ 0x5EED), m_control(m_line, cfg.seed),
          m_pacer(cfg.pace), m_turnaround(std::chrono::microseconds(cfg.turnaroundUs)),
          m_start(Clock::now()) {
        if (cfg.verbose)
            m_line.trace = [](const std::string& s) { std::fprintf(stderr, "%s\n", s.c_str()); };
    }

    // Runs the setup statements; throws with the origin of the first that fails.
    void setup(const std::vector<SetupLine>& lines) {
        for (const SetupLine& l : lines) {
            const auto r =
                m_control.run(l.text, QDateTime::currentDateTime(), nowMs(), Control::Mode::Setup);
            if (!r.ok)
                throw std::runtime_error(l.origin + ": " + r.output.substr(0, r.output.find('\n')));
        }
    }

    // A new pty, its device written to the ini file; returns the device.
    const std::string& plug() {
        m_pty = std::make_unique<Pty>();
        if (!m_iniPath.empty()) {
            std::ofstream ini(m_iniPath, std::ios::binary | std::ios::trunc);
            ini << m_pty->slavePath() << "\n";
            if (!ini.flush())
                throw std::runtime_error("cannot write '" + m_iniPath + "'");
        }
        return m_pty->slavePath();
    }

    // Until a signal or "quit".
    void run(int signalFd) {
        bool stdinOpen = true;
        while (!m_quit) {
            const auto now = Clock::now();
            m_control.tick(QDateTime::currentDateTime(), nowMs());
            m_out += m_pacer.take(now);
            flushLine();

            pollfd fds[3] = {{signalFd, POLLIN, 0},
                             {m_pty ? m_pty->master() : -1,
                              static_cast<short>(POLLIN | (m_out.empty() ? 0 : POLLOUT)), 0},
                             {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
            timespec timeout{};
            const timespec* wait = waitUntilNext(now, timeout);
            if (ppoll(fds, 3, wait, nullptr) < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error("poll failed");
            }
            if (fds[0].revents & POLLIN)
                return;
            if (fds[1].revents & POLLIN)
                readLine();
            if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
                stdinOpen = readControl();
        }
    }

private:
    std::int64_t nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start)
            .count();
    }

    // The ppoll timeout up to the next paced byte or rate event, or nullptr to wait for input.
    const timespec* waitUntilNext(Clock::time_point now, timespec& ts) const {
        std::optional<Clock::time_point> next = m_pacer.nextDue();
        if (const auto tick = m_control.nextTickMs()) {
            const auto t = m_start + std::chrono::milliseconds(*tick);
            if (!next || t < *next)
                next = t;
        }
        if (!next)
            return nullptr;
        const auto ns = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now).count());
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        return &ts;
    }

    void readLine() {
        char buf[4096];
        const ssize_t n = read(m_pty->master(), buf, sizeof buf);
        if (n <= 0)
            return;
        // Bytes that come while an answer is still on the line, or within the turnaround after
        // it, meet a controller that is not listening yet.
        const bool early =
            m_turnaround.count() > 0 && Clock::now() < m_pacer.answerEnd() + m_turnaround;
        const ByteString out = m_line.receive(std::string_view(buf, static_cast<std::size_t>(n)),
                                              QDateTime::currentDateTime(), nowMs(), early);
        if (!out.empty())
            m_pacer.push(out, Clock::now());
        m_out += m_pacer.take(Clock::now());
        flushLine();
    }

    void flushLine() {
        if (!m_pty)
            m_out.clear(); // nobody is there to hear it
        while (!m_out.empty()) {
            const ssize_t n = write(m_pty->master(), m_out.data(), m_out.size());
            if (n <= 0)
                return; // full: poll says when it drains
            m_out.erase(0, static_cast<std::size_t>(n));
        }
    }

    // False at end of input; the simulator runs on without it.
    bool readControl() {
        char buf[4096];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        m_control_in.append(buf, static_cast<std::size_t>(n));
        std::size_t eol;
        while (!m_quit && (eol = m_control_in.find('\n')) != std::string::npos) {
            const std::string text = m_control_in.substr(0, eol);
            m_control_in.erase(0, eol + 1);
            auto r = m_control.run(text, QDateTime::currentDateTime(), nowMs());
            if (r.port != Control::Result::Port::Keep)
                r.output = replug(r.port == Control::Result::Port::Plug);
            Print(r.output);
            m_quit = r.quit;
        }
        return true;
    }

    // The answer to "plug" or "unplug".
    std::string replug(bool plugIn) {
        if (plugIn == static_cast<bool>(m_pty))
            return plugIn ? "error: the device is plugged in\n"
                          : "error: the device is unplugged\n";
        if (!plugIn) {
            m_pty.reset(); // the client's reads fail from now on
            return "ok\n";
        }
        try {
            return "ok " + plug() + "\n";
        } catch (const std::exception& e) {
            m_pty.reset();
            return "error: " + std::string(e.what()) + "\n";
        }
    }

    std::string m_iniPath;
    std::unique_ptr<Pty> m_pty;
    Line m_line;
    Control m_control;
    Pacer m_pacer;
    std::chrono::microseconds m_turnaround;
    Clock::time_point m_start;
    ByteString m_out;         // due bytes the master has not taken yet
    std::string m_control_in; // stdin up to the next end of line
    bool m_quit = false;
};

} // namespace

int main(int argc, char** argv) {
    SimConfig cfg;
    try {
        cfg = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvik-sim: %s\n", e.what());
        return 2;
    }
    if (cfg.help) {
        Print(UsageText());
        return 0;
    }

    // Signals arrive through a descriptor, so that the loop ends between two steps.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int signalFd = signalfd(-1, &mask, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN); // a reader gone from stdout must not end the line

    try {
        Simulator sim(cfg);
        sim.setup(cfg.setup);
        Print(sim.plug() + "\n");
        sim.run(signalFd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvik-sim: %s\n", e.what());
        close(signalFd);
        return 1;
    }
    close(signalFd);
    return 0;
}
