#pragma once

#include <sys/resource.h>

// What the benchmark's own process has used so far.

// Processor time, user and system, in seconds; RUSAGE_CHILDREN: of the children waited for.
inline double CpuSeconds(int who = RUSAGE_SELF) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The most memory it held at once, in MB.
inline long PeakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}
