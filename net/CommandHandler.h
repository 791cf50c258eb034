#pragma once

#include <QObject>

// Placeholder until the commands land.
class TCommandHandler : public QObject {
    Q_OBJECT
};
