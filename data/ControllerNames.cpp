#include "data/ControllerNames.h"

#include "data/Ansi.h"
#include "data/SystemFile.h"
#include "data/SystemRec.h"

#include <exception>
#include <memory>

const QString& TControllerNames::Of(std::uint16_t serial) {
    const auto [it, added] = m_names.try_emplace(serial);
    if (added) {
        try {
            const auto rec = std::make_unique<TSystemRec>();
            LoadSystemFile(*rec, SystemFileName(m_workDir, serial));
            it->second = FromAnsi(rec->Name.str());
        } catch (const std::exception&) {
        }
    }
    return it->second;
}
