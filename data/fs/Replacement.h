#pragma once

#include "data/fs/Files.h"

#include <optional>
#include <string>
#include <string_view>

namespace disk {

// A replacement of a file made in steps, for a writer that must not hold others up while it
// writes and syncs: a temporary file in the same folder takes the bytes, each part synced, then
// put() puts it in the file's place. The folder is not synced: the caller syncs it before it
// relies on the new name. Checks the name as Replace does; the temporary file is removed when
// the replacement ends without being put.
class Replacement {
public:
    explicit Replacement(std::string fileName);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // Written after what was added before, and synced.
    void add(std::string_view bytes);
    // Closed and renamed over the file.
    void put();

private:
    void discard() noexcept;

    std::string m_fileName;
    std::string m_tempName;
    std::optional<File> m_temp;
};

} // namespace disk
