#pragma once

#include <chrono>
#include <cstdint>

namespace framework {

// The arithmetic of both upload progress lines, so that the two bars count alike.

// Share of done in total, in percent, computed in units of 100,000 bytes; exactly 100 when done
// equals total, 0 when total is 0.
double PercentDone(uint64_t done, uint64_t total);

// Whole milliseconds from start to end, in seconds. Under a millisecond, or a clock that went
// back, counts as one second, so a speed never divides by zero.
double ElapsedSeconds(std::chrono::system_clock::time_point start,
                      std::chrono::system_clock::time_point end);

double KilobytesPerSecond(uint64_t bytes, double seconds);

bool IsNotNaN(double x);
// Between minus and plus the largest finite double, both included.
bool IsFiniteNumber(double x);

}  // namespace framework
