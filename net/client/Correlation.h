#pragma once

#include <QByteArray>

// The correlation data of an MQTT 5 request of ours: 16 random bytes from the system's source, as
// hex. Whoever reads a request on the broker cannot guess the next one's, so no answer of another
// account's making passes for the answer to ours.
QByteArray NewCorrelation();
