#pragma once

#include <QObject>

// Placeholder until the outbox lands.
class TEventPublisher : public QObject {
    Q_OBJECT
};
