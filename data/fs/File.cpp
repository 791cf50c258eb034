/*
 * Passes on and ends the ownership of an open handle, where -1 means none. A move sets its source
 * to -1, so one object closes the handle; assignment first closes the handle it held.
 */
#include "data/fs/Files.h"
#include "data/fs/Shared.h"

namespace disk {

File::File(File&& other) noexcept
    : m_handle(other.m_handle), m_name(std::move(other.m_name)), m_path(std::move(other.m_path)),
      m_append(other.m_append) {
    other.m_handle = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_handle != -1)
            CloseQuietly(m_handle);
        m_handle = other.m_handle;
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_append = other.m_append;
        other.m_handle = -1;
    }
    return *this;
}

File::~File() {
    if (m_handle != -1)
        CloseQuietly(m_handle);
}

} // namespace disk
