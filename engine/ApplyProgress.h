#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// How far a long apply has come and how long it has left, from the writes each door still has to
// send, looked at now and then. The line gives the controllers with work one exchange each in
// turn, so a door with r writes left is done once every door has made min(its own left, r) more
// writes: its time left is that sum over the rate of writes the line has shown since the start.
// No estimate before the first write has been seen done.
class TApplyProgress {
public:
    struct Door {
        std::uint16_t serial = 0;
        int total = 0; // the most it had left, since the start
        int left = 0;
        std::optional<qint64> msLeft;
    };

    // The doors and what each has to send at the start.
    void Start(const std::map<std::uint16_t, int>& left, qint64 nowMs);
    // What each door has left now; a door not named has nothing left.
    void Update(const std::map<std::uint16_t, int>& left, qint64 nowMs);

    const std::vector<Door>& Doors() const { return m_doors; }
    int Total() const;
    int Left() const;
    std::optional<qint64> MsLeft() const;
    // Writes a second since the start; nullopt before any write was seen done.
    std::optional<double> Rate() const;

private:
    void estimate();

    std::vector<Door> m_doors;
    qint64 m_startMs = 0;
    qint64 m_nowMs = 0;
    int m_done = 0; // writes made since the start
};

struct TSystemRec;
// The writes a record still has to send to its controller: cards, and door settings.
int WritesLeft(const TSystemRec& rec);

// The writes each of these controllers still has to send, by the record recordOf(serial) gives
// (a pointer); one without a record is not named.
template <class RecordOf>
std::map<std::uint16_t, int> WritesLeftOf(const std::vector<std::uint16_t>& serials,
                                          RecordOf recordOf) {
    std::map<std::uint16_t, int> left;
    for (const std::uint16_t serial : serials)
        if (const auto rec = recordOf(serial))
            left[serial] = WritesLeft(*rec);
    return left;
}

// "1:05" for 65 000 ms, "1:02:03" above an hour; seconds rounded up.
QString DurationText(qint64 ms);
