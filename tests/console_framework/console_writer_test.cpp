/*
 * Tests that the console writer keeps lines whole under concurrent printing, and checks the
 * progress helpers' arithmetic. Eight threads print status lines and spinner frames through one
 * captured writer, and the captured text is parsed back into lines to show none was cut or lost.
 * The progress tests cover percent done, the one-second floor on elapsed time, kilobytes per
 * second and the finite-number checks.
 */
#include "console_framework/console_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console_framework/progress_figures.h"
#include "tests/support/console_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(ConsoleWriterTest, LinesFromManyThreadsStayWhole) {
    console_test::ConsoleCapture capture;
    // A status line blanks 77 columns and a spinner frame 74, so the two heads tell the kinds of
    // line apart.
    const std::string status_head = "\r" + std::string(77, ' ') + "\r";
    const std::string frame_head = "\r" + std::string(74, ' ') + "\r";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&capture, t] {
            for (int i = 0; i < 200; ++i) {
                // Even threads print status lines and odd ones frames, with 200 lines each.
                if (t % 2 == 0) {
                    capture.Writer().PrintStatusLine("status" + std::to_string(t));
                } else {
                    capture.Writer().PrintLoadingFrame("frame" + std::to_string(t), "...");
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // Each line is its blanking head and its own text; a head cut off by another line's shows
    // as a text that is not one of the printed ones.
    const std::string text = capture.Text();
    std::set<std::string> texts;
    std::size_t lines = 0;
    // Walks the text line by line: each must begin with one of the two heads, and its text runs to
    // the next carriage return or to the end.
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const bool status = text.compare(at, status_head.size(), status_head) == 0;
        const bool frame = !status && text.compare(at, frame_head.size(), frame_head) == 0;
        ASSERT_TRUE(status || frame) << "at " << at;
        at += status ? status_head.size() : frame_head.size();
        // find returns npos for the last line, and min turns it into the text's end.
        const std::size_t end = std::min(text.find('\r', at), text.size());
        texts.insert(text.substr(at, end - at));
        at = end;
    }
    // 1600 lines, so no line was lost or merged into another.
    EXPECT_EQ(lines, 8u * 200u);
    // A frame's text is its label followed by the dots passed to PrintLoadingFrame.
    EXPECT_EQ(texts, (std::set<std::string>{"status0", "status2", "status4", "status6", "frame1...",
                                            "frame3...", "frame5...", "frame7..."}));
}

TEST(ProgressFiguresTest, PercentOfTheWholeInHundredThousandByteUnits) {
    const struct {
        uint64_t done;
        uint64_t total;
        double percent;
    } cases[] = {
        {0, 12000000, 0},
        {2048000, 4096000, 50},
        {52428801, 52428801, 100},
        {12345678901, 12345678901, 100},
        {0, 0, 0},
    };
    // A total of zero gives 0 rather than a division by zero, and the largest total still gives
    // exactly 100.
    for (const auto& c : cases) {
        EXPECT_EQ(framework::PercentDone(c.done, c.total), c.percent) << c.done << '/' << c.total;
    }
    // Truncated by the "HTTP" line: a third of the file shows 33, two thirds 66.
    EXPECT_EQ(static_cast<int>(framework::PercentDone(4000000, 12000000)), 33);
    EXPECT_EQ(static_cast<int>(framework::PercentDone(8000000, 12000000)), 66);
}

// ElapsedSeconds falls back to 1 when less than a millisecond passed, including zero and a clock
// that went back; 2 ms still gives 0.002.
TEST(ProgressFiguresTest, ElapsedTimeNeverDividesByZero) {
    const system_clock::time_point start = system_clock::now();
    const struct {
        system_clock::duration elapsed;
        double seconds;
    } cases[] = {
        {milliseconds(1500), 1.5},
        {milliseconds(2), 0.002},
        {std::chrono::microseconds(999), 1},  // under a millisecond
        {milliseconds(0), 1},
        {-std::chrono::seconds(5), 1},  // the clock went back
    };
    for (const auto& c : cases) {
        EXPECT_EQ(framework::ElapsedSeconds(start, start + c.elapsed), c.seconds)
            << c.elapsed.count();
    }
    // Bytes are divided by 1024 and then by seconds: 4000000 / 1024 = 3906.25, and 1024000 / 1024
    // / 0.5 = 2000.
    EXPECT_EQ(framework::KilobytesPerSecond(4000000, 1), 3906.25);
    EXPECT_EQ(framework::KilobytesPerSecond(1024000, 0.5), 2000);
}

// IsFiniteNumber accepts the largest doubles of both signs but rejects infinities and NaN, while
// IsNotNaN rejects only NaN and accepts infinity.
TEST(ProgressFiguresTest, OnlyFiniteNumbersPass) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(framework::IsFiniteNumber(1.7976931348623157e308));
    EXPECT_TRUE(framework::IsFiniteNumber(-1.7976931348623157e308));
    EXPECT_FALSE(framework::IsFiniteNumber(inf));
    EXPECT_FALSE(framework::IsFiniteNumber(-inf));
    EXPECT_FALSE(framework::IsFiniteNumber(nan));
    EXPECT_FALSE(framework::IsNotNaN(nan));
    EXPECT_TRUE(framework::IsNotNaN(inf));
}

}  // namespace
