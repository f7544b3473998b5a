/*
 * Works out the figures behind both upload progress lines: the percentage, the elapsed seconds,
 * the speed, and the NaN and range tests that let bad numbers show as zero.
 */
#include "console_framework/progress_figures.h"

#include <limits>

namespace framework {

double PercentDone(uint64_t done, uint64_t total) {
    if (total == 0) {
        return 0;
    }
    return (static_cast<double>(done) / 100000.0) / (static_cast<double>(total) / 100000.0) * 100;
}

double ElapsedSeconds(std::chrono::system_clock::time_point start,
                      std::chrono::system_clock::time_point end) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    const double seconds = static_cast<double>(millis) / 1000.0;
    // Example: 250 ms gives 0.25; 0 ms or a negative span gives 1.
    return seconds < 1e-8 ? 1 : seconds;
}

double KilobytesPerSecond(uint64_t bytes, double seconds) {
    // Example: 2048 bytes in 0.5 s gives 4 kB/s.
    return static_cast<double>(bytes) / 1024 / seconds;
}

bool IsNotNaN(double x) {
    return x == x;
}

bool IsFiniteNumber(double x) {
    return x >= -std::numeric_limits<double>::max() && x <= std::numeric_limits<double>::max();
}

}  // namespace framework
