#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ProcessOptions {
    // "NAME=value" entries that replace or add to the environment the child inherits.
    std::vector<std::string> environment;
    // False: the child sees only `environment`.
    bool inherit_environment = true;
    // Empty: the working directory of this process.
    std::string working_directory;
    // False: standard input reads /dev/null.
    bool pipe_input = false;
    // False: standard error goes where this process's goes.
    bool capture_errors = true;
};

// A peer driven by lines: commands on its standard input, answers on its standard output, its
// errors in the test's log.
ProcessOptions LinePeerOptions();

// How a process ended and what it wrote.
struct ProcessRun {
    int exit_code = -1;      // -1 when the process did not exit on its own (signal, time-out)
    int signal = 0;          // the signal that ended it, if one did
    bool timed_out = false;  // killed because it outlived its limit
    std::string output;      // standard output
    std::string errors;      // standard error, when captured
};

// A child started from an argument vector, never through a shell, with its standard output
// (and optionally its input and error) on pipes. Every wait ends on an event: output, the
// child's end, or a deadline. A child still running when the object goes is killed and reaped.
class ChildProcess {
  public:
    // Starts argv[0], looked up on PATH when it holds no "/"; throws when it cannot start.
    explicit ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // To its standard input (`pipe_input`); throws when the child no longer reads it.
    void Write(const std::string& text);
    // End of input, which many peers take as the signal to stop.
    void CloseInput();

    // Reads until the output holds `text`; false when the output ends or the time is up first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
    // The next line of output not taken yet, without its "\n"; nothing when the output ends or
    // the time is up first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit);

    bool Running();
    void Kill(int signal);
    // Waits for the end, reading meanwhile; a child that outlives `limit` is killed.
    ProcessRun Wait(std::chrono::milliseconds limit);

    const std::string& Output() const { return output_; }
    const std::string& Errors() const { return errors_; }

  private:
    using Clock = std::chrono::steady_clock;
    friend ProcessRun RunInFork(const std::function<void()>& body, std::chrono::milliseconds limit);

    ChildProcess() = default;
    void Watch(pid_t pid);
    // Waits for one event before the deadline and takes it in; false when none came or there
    // is nothing left to wait for.
    bool AwaitEvent(Clock::time_point deadline);
    void Reap(int flags);
    // Kills and reaps a child still running and closes every descriptor.
    void Release();
    void DrainReady();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int input_ = -1;
    int output_fd_ = -1;
    int errors_fd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string output_;
    std::string errors_;
    std::size_t line_start_ = 0;
};

// Runs a program to its end (see ChildProcess).
ProcessRun RunProgram(const std::vector<std::string>& argv,
                      std::chrono::milliseconds limit = std::chrono::seconds(120),
                      const ProcessOptions& options = {});

// The exit status of a forked body that returned instead of ending the process.
inline constexpr int kForkBodyReturned = 99;

// Runs `body` in a fork of this process, for code that ends the process itself, and collects
// its standard output (unbuffered in the child).
ProcessRun RunInFork(const std::function<void()>& body,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace test_support
