// Readings of the process's processor-time clock, in clock() ticks.
#ifndef BENCHMARK_PROCESSOR_TIME_H
#define BENCHMARK_PROCESSOR_TIME_H

#include <cstdint>
#include <ctime>

static_assert(CLOCKS_PER_SEC == 1000000, "Linux counts processor time in microseconds");

// Where clock_t is 32 bits wide, clock() wraps after 2^31 ticks, about 36 minutes of processor
// time, which a slow board reaches near n = 1.6 million. There the same clock is read at full
// width, truncated to microseconds as clock() does.
inline std::int64_t processorTime() {
    if constexpr (sizeof(std::clock_t) >= sizeof(std::int64_t)) {
        return std::clock();
    } else {
        timespec now{};
        // As with clock(), a failure of the clock is not tested: this clock always exists on
        // Linux.
        static_cast<void>(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now));
        return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
    }
}

// Seconds between two readings.
inline double elapsedSeconds(std::int64_t start, std::int64_t end) {
    return static_cast<double>(end - start) / 1000000.0;
}

#endif
