#pragma once

#include <string>

// A pseudo-terminal pair in raw mode. The simulator reads and writes the master; the client
// opens the slave by its path. A slave descriptor stays open here so that the master never
// sees end of file or EIO while the client closes and reopens the device.
class Pty {
public:
    Pty(); // throws std::runtime_error
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return m_master; }
    const std::string& slavePath() const { return m_path; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};
