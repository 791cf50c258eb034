#pragma once

#include "data/SystemRec.h"

#include <QString>

#include <functional>

class TLineSession;
struct TRecordEdit;
struct TUsersEdit;

// The window's dialogs on the session's selected controller: they show its record as its edits
// will find it and hand their OK to the session's edit door. A refused or failed edit raises
// its reason for the error box; one that waits for its controller is told.
class TLocalSite {
public:
    TLocalSite(TLineSession& session, std::function<void(const QString&)> tell);

    // Raises std::runtime_error when no controller is selected, IoError from its file.
    TSystemRec SelectedRecord() const;
    void EditUsers(const TUsersEdit& edit);
    void EditSettings(const TSystemRec& base, const TSystemRec& work);

private:
    std::uint16_t selected() const;
    void edit(const char* what, const TRecordEdit& edit);

    TLineSession& m_session;
    std::function<void(const QString&)> m_tell;
};
