#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace framework {

// What the "SLICE" progress line carries from one line to the next. Only the writer reads or
// changes it, under its lock.
struct S3ProgressLine {
    std::chrono::system_clock::time_point last_line_time = std::chrono::system_clock::now();
    uint64_t bytes_at_last_line = 0;
    double last_printed_whole_percent = 0;
};

// The one owner of standard output. The main thread, the spinner and the sending threads all
// print through its one lock, so no line is cut by another. Status lines, spinner frames and
// progress lines rewrite the current console line in place.
class ConsoleWriter {
  public:
    using Output = std::function<void(const std::string& text)>;

    // The process's writer, on standard output. Never destroyed: threads that are not joined
    // may still print while exit runs.
    static ConsoleWriter& Standard();
    // errno of the first write to standard output that failed, other than a closed pipe; 0 when
    // every write went through.
    static int StandardOutputError();

    explicit ConsoleWriter(Output output);
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    void Print(const std::string& text);
    // The next status line or spinner frame overwrites it.
    void PrintStatusLine(const std::string& text);
    void PrintLoadingFrame(const std::string& message, const std::string& dots);
    // Twenty cells of two columns, filled by eighths; a line feed follows 100 %.
    void PrintHttpUploadProgress(int percent, double speed);
    // Twenty cells of "#"; once a 100 % line has shown, every later line of `line` is silent.
    void PrintS3UploadProgress(S3ProgressLine& line, double percent, double speed);
    // The speed since the previous line of `line`, then the line itself.
    void PrintS3ProgressStep(S3ProgressLine& line, uint64_t transferred, uint64_t total);

  private:
    void PrintS3UploadProgressLocked(S3ProgressLine& line, double percent, double speed);

    std::mutex lock;
    Output output;
};

}  // namespace framework
