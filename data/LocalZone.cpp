#include "data/LocalZone.h"

namespace {

std::time_t AsUtc(std::tm wall) {
#ifdef _WIN32
    return ::_mkgmtime(&wall);
#else
    return ::timegm(&wall);
#endif
}

// The PC's wall time at t; false when it has none.
bool LocalAt(std::time_t t, std::tm& local) {
#ifdef _WIN32
    return ::localtime_s(&local, &t) == 0;
#else
    return ::localtime_r(&t, &local) != nullptr;
#endif
}

} // namespace

// localtime_r, unlike mktime and QDateTime, does not look at the zone file again for every line
// of a backlog.
long UtcOffsetAt(const std::tm& wall) {
    const std::time_t asUtc = AsUtc(wall);
    long offset = 0;
    // Twice: the offset of the moment the first guess lands on may differ (summer time).
    for (int pass = 0; pass < 2; ++pass) {
        const std::time_t t = asUtc - offset;
        std::tm local{};
        if (!LocalAt(t, local))
            return offset;
        offset = static_cast<long>(AsUtc(local) - t);
    }
    return offset;
}
