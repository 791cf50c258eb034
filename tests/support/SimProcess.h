#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <set>

// One controller as the simulator's dump query shows it.
struct SimDump {
    bool ok = false; // false when the dump did not come or named no controller
    int bus = 0;
    int dut = 0, dot = 0, at = 0, ics = 0, options = 0;
    int in = 0, out = 0; // write and read index of the event ring
    int lost = 0, reloads = 0;
    QString clock;                      // "YYYY-MM-DDThh:mm:ss" as set, or "unset"
    int weekday = -1;                   // as set; -1 before any SetClock
    std::map<int, std::uint32_t> cards; // non-zero positions
    QStringList lines;                  // the raw answer, "end" excluded
};

// A tarvik-sim for one test: started with the given arguments, stopped by its own process id
// when the object goes. Every wait is bounded.
class SimProcess {
public:
    explicit SimProcess(const QStringList& args = {}, int timeoutMs = 5000);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The pty device, or empty when the simulator did not start in time.
    const QString& device() const { return m_device; }
    // Sends one control line and returns the first answer line ("ok", "error: ...", or empty
    // on timeout).
    QString command(const QString& line);
    // Sends a query and returns its answer lines up to, not including, "end".
    QStringList query(const QString& line);
    SimDump dump(const QString& serial);
    // Ends the simulator: SIGTERM, a bounded wait, SIGKILL as the last resort.
    void stop();

    QProcess& process() { return m_proc; }

private:
    QString readLine();

    QProcess m_proc;
    QString m_device;
    int m_timeoutMs;
};

// The valid cards of a controller as the simulator's memory holds them; one held twice counts
// twice.
std::multiset<std::uint32_t> HeldCards(SimProcess& sim, const QString& serial);
