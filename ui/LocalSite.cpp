#include "ui/LocalSite.h"

#include "data/RecordEdit.h"
#include "data/UsersEdit.h"
#include "data/WorkFiles.h"
#include "engine/LineSession.h"

#include <stdexcept>

TLocalSite::TLocalSite(TLineSession& session, std::function<void(const QString&)> tell)
    : m_session(session), m_tell(std::move(tell)) {}

std::uint16_t TLocalSite::selected() const {
    const auto serial = m_session.SelectedSerial();
    if (!serial)
        throw std::runtime_error("No controller selected");
    return *serial;
}

TSystemRec TLocalSite::SelectedRecord() const {
    return m_session.Edits().RecordOf(selected());
}

void TLocalSite::edit(const char* what, const TRecordEdit& edit) {
    const std::uint16_t serial = selected();
    const TEditAnswer a = m_session.Edits().Edit(serial, edit);
    const QString text = QStringLiteral("%1 %2: ").arg(SerialText(serial), QLatin1String(what));
    switch (a.State) {
    case EditState::Refused:
        throw std::runtime_error((text + QStringLiteral("refused: ") + a.Reason).toStdString());
    case EditState::Failed:
        throw std::runtime_error((text + QStringLiteral("not kept: ") + a.Reason).toStdString());
    case EditState::Waiting:
        m_tell(text + QStringLiteral("waiting: ") + a.Reason);
        break;
    case EditState::Accepted:
    case EditState::Taken:
        break;
    }
}

void TLocalSite::EditUsers(const TUsersEdit& edit) {
    this->edit("users", UsersEditOf(edit));
}

void TLocalSite::EditSettings(const TSystemRec& base, const TSystemRec& work) {
    edit("settings", CtrlEditOf(base, work));
}
