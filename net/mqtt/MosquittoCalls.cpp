/*
 * Binds the MQTT library's functions at run time. The first LoadMosquitto() runs Load() once,
 * which fills the table that Mosquitto() hands out; later calls return the same stored text. The
 * outcome holds for the life of the process, so a failed load is not tried again.
 */
#include "net/mqtt/MosquittoCalls.h"

#include <QLibrary>

#include <mutex>

namespace {

MosquittoCalls g_calls;
QString g_error;

void Load() {
    // libmosquitto.so.1 on Linux for every 1.x and 2.x library; mosquitto.dll on Windows.
    static QLibrary library(QStringLiteral("mosquitto"), 1);
    if (!library.load()) {
        g_error = QStringLiteral("cannot load the MQTT library: %1").arg(library.errorString());
        return;
    }
    MosquittoCalls calls;
#define TARVIK_MOSQUITTO_RESOLVE(name)                                                             \
    calls.name = reinterpret_cast<decltype(calls.name)>(library.resolve(#name));                   \
    if (calls.name == nullptr) {                                                                   \
        g_error = QStringLiteral("the MQTT library %1 lacks %2")                                   \
                      .arg(library.fileName(), QStringLiteral(#name));                             \
        return;                                                                                    \
    }
    TARVIK_MOSQUITTO_CALLS(TARVIK_MOSQUITTO_RESOLVE)
#undef TARVIK_MOSQUITTO_RESOLVE
    calls.mosquitto_lib_init();
    // Copied only after each name was resolved and the library initialised: a load that stops
    // halfway leaves g_calls all null.
    g_calls = calls;
}

} // namespace

QString LoadMosquitto() {
    static std::once_flag once;
    std::call_once(once, Load);
    return g_error;
}

const MosquittoCalls& Mosquitto() {
    return g_calls;
}
