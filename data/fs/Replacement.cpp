/*
 * Carries a replacement from the check of the old file through the temporary file to the rename. A
 * non-empty m_tempName means there is a temporary file to remove, which the destructor does
 * through discard. add may run several times, put once and last.
 */
#include "data/fs/Replacement.h"

#include "data/fs/FileSteps.h"
#include "data/fs/IoError.h"
#include "data/fs/Shared.h"

#include <utility>

namespace disk {

Replacement::Replacement(std::string fileName) : m_fileName(std::move(fileName)) {
    const Status existing = StatusOf(m_fileName);
    if (existing.kind == Kind::Link)
        throw IoError(m_fileName, kLinkRefused);
    if (existing.kind != Kind::Missing && existing.kind != Kind::File)
        throw IoError(m_fileName, kNotRegular);
    m_temp.emplace(CreateTemporaryNextTo(m_fileName, m_tempName));
    try {
        if (existing.kind == Kind::File)
            KeepPermissions(*m_temp, m_fileName);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the temporary
        // file is removed here.
        discard();
        throw;
    }
}

Replacement::~Replacement() {
    discard();
}

void Replacement::discard() noexcept {
    if (m_tempName.empty())
        return;
    m_temp.reset();
    try {
        RemoveFile(m_tempName);
    } catch (const std::exception&) {
        // The writer's own error is the one to tell; a start removes what is left.
    }
    m_tempName.clear();
}

void Replacement::add(std::string_view bytes) {
    m_temp->writeAll(bytes);
    m_temp->sync();
}

void Replacement::put() {
    m_temp->close();
    BeforeFileStep(FileStep::Rename, m_fileName, m_tempName);
    RenameOver(m_tempName, m_fileName);
    AfterFileStep(FileStep::Rename, m_fileName);
    // Cleared after the rename succeeded; when it raises, the destructor still removes the
    // temporary file.
    m_tempName.clear();
}

} // namespace disk
