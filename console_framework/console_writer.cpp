/*
 * Serializes every console write of the process through one ConsoleWriter, whose output function
 * is the only place text leaves. Each print method builds its text and hands it to output under
 * the writer's lock. The in-place lines first write a carriage return and a run of blanks wide
 * enough for that kind of line, then return to column 0 and write the new text over them. The
 * standard writer sends text to stdout and records the first write failure for
 * StandardOutputError.
 */
#include "console_framework/console_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

#include "console_framework/progress_figures.h"

namespace framework {

namespace {

constexpr int kStatusLineWidth = 77;
constexpr int kLoadingFrameWidth = 74;
constexpr int kHttpProgressWidth = 87;
constexpr int kS3ProgressWidth = 91;
constexpr int kProgressCells = 20;

// Empty, then left blocks of one eighth, one quarter, one half and five eighths, then full;
// each cell is two columns wide like the double-width glyphs it stands for.
constexpr const char* kHttpCellTexts[] = {"  ",      "\u258F ", "\u258E ",
                                          "\u258C ", "\u258B ", "\u2588\u2588"};
constexpr int kFullCell = 5;

// Blanks over what the previous in-place line left; each caller then writes "\r" again so its text
// starts at column 0.
std::string ClearedLine(int width) {
    return "\r" + std::string(width, ' ');
}

// A NaN or infinite speed prints as 0.00.
double ShownSpeed(double speed) {
    return IsNotNaN(speed) && IsFiniteNumber(speed) ? speed : 0;
}

std::atomic<int> standard_output_error{0};

void WriteToStandardOutput(const std::string& text) {
    // Cleared first so that an errno left by an earlier call is not taken for this write's cause.
    errno = 0;
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    // A reader that went away is no fault of the output: such a run ends as it always has.
    if (written || errno == EPIPE) return;
    int none = 0;
    // Only the first failure is kept; a failure that set no errno is recorded as EIO, so a
    // recorded failure never reads as 0.
    standard_output_error.compare_exchange_strong(none, errno != 0 ? errno : EIO);
}

}  // namespace

ConsoleWriter& ConsoleWriter::Standard() {
    static ConsoleWriter* const writer = new ConsoleWriter(&WriteToStandardOutput);
    return *writer;
}

int ConsoleWriter::StandardOutputError() {
    return standard_output_error.load();
}

ConsoleWriter::ConsoleWriter(Output output) : output(std::move(output)) {}

void ConsoleWriter::Print(const std::string& text) {
    std::lock_guard<std::mutex> locked(lock);
    output(text);
}

void ConsoleWriter::PrintStatusLine(const std::string& text) {
    std::lock_guard<std::mutex> locked(lock);
    output(ClearedLine(kStatusLineWidth));
    output("\r" + text);
}

void ConsoleWriter::PrintLoadingFrame(const std::string& message, const std::string& dots) {
    std::lock_guard<std::mutex> locked(lock);
    output(ClearedLine(kLoadingFrameWidth));
    output("\r" + message + dots);
}

void ConsoleWriter::PrintHttpUploadProgress(int percent, double speed) {
    // Example: 47 % fills 9 full cells, one quarter-block cell for the remaining 2, then 10 empty
    // cells, 20 cells in all. The figure printed after the bar is the unclamped percent.
    const int shown = std::clamp(percent, 0, 100);
    std::string text = ClearedLine(kHttpProgressWidth) + "\rUpload progress: [";
    for (int i = 0; i < shown / 5; ++i) text += kHttpCellTexts[kFullCell];
    if (shown % 5 != 0) text += kHttpCellTexts[shown % 5];
    for (int i = 0; i < (100 - shown) / 5; ++i) text += kHttpCellTexts[0];
    char figures[96];
    std::snprintf(figures, sizeof figures, "] %2d%%, speed: %0.2f kB/s", percent,
                  ShownSpeed(speed));
    text += figures;
    if (percent == 100) text += "\n";
    // The text is built before the lock is taken, so only the write itself holds other threads
    // back.
    std::lock_guard<std::mutex> locked(lock);
    output(text);
}

void ConsoleWriter::PrintS3UploadProgress(S3ProgressLine& line, double percent, double speed) {
    std::lock_guard<std::mutex> locked(lock);
    PrintS3UploadProgressLocked(line, percent, speed);
}

void ConsoleWriter::PrintS3ProgressStep(S3ProgressLine& line, uint64_t transferred,
                                        uint64_t total) {
    std::lock_guard<std::mutex> locked(lock);
    const double elapsed = ElapsedSeconds(line.last_line_time, std::chrono::system_clock::now());
    // An unsigned difference: bytes that a failed part gives back make it wrap around.
    const double speed = KilobytesPerSecond(transferred - line.bytes_at_last_line, elapsed);
    PrintS3UploadProgressLocked(line, PercentDone(transferred, total), speed);
    line.bytes_at_last_line = transferred;
    line.last_line_time = std::chrono::system_clock::now();
}

void ConsoleWriter::PrintS3UploadProgressLocked(S3ProgressLine& line, double percent,
                                                double speed) {
    if (line.last_printed_whole_percent == 100) {
        return;
    }
    // A percentage without a value shows as 0; the bar never leaves its 20 cells.
    if (!IsNotNaN(percent)) {
        percent = 0;
    }
    // Example: 47.6 % gives whole 47, and 47 / 100 * 20 = 9.4 truncates to 9 '#' followed by 11
    // blanks.
    const double whole = std::trunc(std::clamp(percent, 0.0, 100.0));
    line.last_printed_whole_percent = whole;
    const int filled = static_cast<int>(whole / 100 * kProgressCells);
    std::string text = ClearedLine(kS3ProgressWidth) + "\rUpload progress: [";
    text.append(filled, '#');
    text.append(kProgressCells - filled, ' ');
    char figures[128];
    std::snprintf(figures, sizeof figures, "] %.2f %%, speed: %.2f kB/s", percent,
                  ShownSpeed(speed));
    text += figures;
    if (percent == 100) {
        text += "\n";
    }
    output(text);
}

}  // namespace framework
