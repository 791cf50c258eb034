/*
 * Opens a pseudo-terminal pair and sets it up for the simulator: the master first, then the
 * slave's path, the slave itself, raw mode, and last a non-blocking master. A failed step throws.
 */
#include "sim/Pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

Pty::Pty() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        Fail("posix_openpt");
    // The slave can be opened only once the master is unlocked.
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        close(m_master);
        Fail("grantpt/unlockpt");
    }
    char name[256];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        close(m_master);
        Fail("ptsname_r");
    }
    m_path = name;
    m_slave = open(name, O_RDWR | O_NOCTTY);
    // Read first, because cfmakeraw changes flags within existing settings.
    termios tio{};
    if (m_slave < 0 || tcgetattr(m_slave, &tio) != 0) {
        close(m_master);
        Fail("open slave");
    }
    // Raw: no echo, no line discipline, no byte translated in either direction.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(m_slave, TCSANOW, &tio) != 0) {
        close(m_slave);
        close(m_master);
        Fail("tcsetattr");
    }
    // When the master is full, write returns at once with an error instead of stalling the
    // simulator's loop.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    close(m_slave);
    close(m_master);
}
