#pragma once

#include "data/SystemRec.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// A controller as its logger reports it on the broker.
struct TRemoteController {
    std::uint16_t serial = 0;
    QString name;
    bool online = false;
    int position = -1; // in the logger's list; -1 until it says
    QString line;      // its logger's line in a site of several; empty in a site of one
    std::optional<int> in, out;
    std::shared_ptr<const TSystemRec> record; // the last retained one, null until it came
};

// The record the controller's logger last retained; null for no controller, or none yet.
inline std::shared_ptr<const TSystemRec> RetainedRecord(const TRemoteController* c) {
    return c != nullptr ? c->record : nullptr;
}

// A controller's status (tarvik/<site>/<SSSS>/status) taken into c, all but its serial and
// record; the problem, named with its topic, when the message is no status.
std::optional<QString> ReadStatus(const QByteArray& topic, const QByteArray& payload,
                                  TRemoteController& c);

// A controller's record (tarvik/<site>/<SSSS>/record) as the logger retains it: the record, or
// none with the problem named with its topic (no problem for an empty message, which clears
// what the broker kept).
struct TRecordRead {
    std::shared_ptr<const TSystemRec> record;
    QString problem;
};
TRecordRead ReadRecord(std::uint16_t serial, const QByteArray& topic, const QByteArray& payload,
                       bool retained);
