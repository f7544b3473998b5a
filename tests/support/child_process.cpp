/*
 * Starts child programs with posix_spawnp, or forks this process, with standard output (and
 * optionally input and error) on close-on-exec pipes, and watches each child through a pidfd so
 * that one poll covers its output, its errors and its end. AwaitEvent is the only waiting step:
 * WaitForOutput, ReadLine and Wait loop on it until their condition holds or it reports no event,
 * and every read it does appends to the collected output or errors. Reap records the exit status
 * once; Release kills an unreaped child and closes every descriptor, both on destruction and when
 * watching fails.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace test_support {
namespace {

// Setting -1 makes a second call do nothing.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Both ends close with the object unless taken.
struct Pipe {
    int read = -1;
    int write = -1;

    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        CloseFd(read);
        CloseFd(write);
    }
    void Open() {
        int fds[2];
        // Close-on-exec, so that no other child holds an end open.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        read = fds[0];
        write = fds[1];
    }
    // The descriptor leaves -1 behind, so the destructor no longer closes it.
    static int Take(int& fd) { return std::exchange(fd, -1); }
};

// An entry without "=" is its own name, since find gives npos and substr then takes the whole
// string.
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// Inherited entries whose name matches any entry of `options.environment` are dropped, then every
// own entry is appended; e.g. inherited PATH=/bin and HOME=/h with own PATH=/x give HOME=/h,
// PATH=/x.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
    std::vector<std::string> entries;
    if (options.inherit_environment) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string inherited(*entry);
            bool replaced = false;
            for (const std::string& own : options.environment) {
                replaced = replaced || NameOf(own) == NameOf(inherited);
            }
            if (!replaced) entries.push_back(inherited);
        }
    }
    entries.insert(entries.end(), options.environment.begin(), options.environment.end());
    return entries;
}

// The pointers point into `strings`, which must stay unchanged while they are used.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Spawn's file actions, released however the start ends.
class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Reads what one read gives; closes the descriptor at the end of the stream.
void ReadInto(int& fd, std::string& into) {
    // One read per call, so each poll event is taken in without blocking; EINTR and EAGAIN keep
    // the descriptor for the next event, while any other error is handled like the end of the
    // stream.
    std::array<char, 65536> buffer;
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got > 0) {
        into.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(fd);
    }
}

}  // namespace

ProcessOptions LinePeerOptions() {
    ProcessOptions options;
    options.pipe_input = true;
    options.capture_errors = false;
    return options;
}

// The Pipe objects close every end not taken when this returns or throws, including this process's
// copies of the child's ends, so that the output ends once the child closes its own.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw std::invalid_argument("no program to start");
    Pipe input;
    Pipe output;
    Pipe errors;
    output.Open();
    FileActions actions;
    if (options.pipe_input) {
        input.Open();
        posix_spawn_file_actions_adddup2(actions.get(), input.read, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(actions.get(), output.write, STDOUT_FILENO);
    if (options.capture_errors) {
        errors.Open();
        posix_spawn_file_actions_adddup2(actions.get(), errors.write, STDERR_FILENO);
    }
    if (!options.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory.c_str());
    }
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = ChildEnvironment(options);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno; the pointer vectors live
    // until the end of this statement, which covers the call.
    const int failed = posix_spawnp(&pid, arguments[0].c_str(), actions.get(), nullptr,
                                    Pointers(arguments).data(), Pointers(environment).data());
    if (failed != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    }
    // If watching fails, Release kills and reaps the child and the Pipe objects still close their
    // ends.
    Watch(pid);
    input_ = Pipe::Take(input.write);
    output_fd_ = Pipe::Take(output.read);
    errors_fd_ = Pipe::Take(errors.read);
}

void ChildProcess::Watch(pid_t pid) {
    pid_ = pid;
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ < 0) {
        Release();
        throw std::runtime_error("cannot watch a child process");
    }
}

ChildProcess::~ChildProcess() {
    Release();
}

void ChildProcess::Release() {
    // A blocking wait, which SIGKILL makes short.
    if (pid_ > 0 && !reaped_) {
        Kill(SIGKILL);
        Reap(0);
    }
    CloseFd(input_);
    CloseFd(output_fd_);
    CloseFd(errors_fd_);
    CloseFd(pidfd_);
}

void ChildProcess::Write(const std::string& text) {
    // A child that has ended must fail the write, not end this process.
    static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t sent = write(input_, text.data() + written, text.size() - written);
        if (sent < 0 && errno == EINTR) continue;
        // Also throws when input was never piped or is already closed, since write then fails on
        // descriptor -1.
        if (sent <= 0) throw std::runtime_error("the child no longer reads its input");
        written += static_cast<std::size_t>(sent);
    }
}

void ChildProcess::CloseInput() {
    CloseFd(input_);
}

bool ChildProcess::AwaitEvent(Clock::time_point deadline) {
    std::array<pollfd, 3> fds{};
    std::size_t count = 0;
    // The pidfd is left out once reaped, since an ended child would make poll report it again on
    // every call.
    for (const int fd : {output_fd_, errors_fd_, reaped_ ? -1 : pidfd_}) {
        if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (count == 0) return false;
    // Rounded up so that a deadline less than a millisecond away still waits; clamped to 0 for a
    // deadline that has passed (an immediate poll) and to 2^30 ms for a very far one such as
    // time_point::max().
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready =
        poll(fds.data(), count,
             static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 1 << 30))));
    // An interrupted poll counts as an event, so callers loop and recompute the time left.
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == output_fd_) {
            ReadInto(output_fd_, output_);
        } else if (fds[i].fd == errors_fd_) {
            ReadInto(errors_fd_, errors_);
        } else {
            // The pidfd is ready, so the child has ended and this blocking waitpid returns at
            // once.
            Reap(0);
        }
    }
    return true;
}

void ChildProcess::Reap(int flags) {
    if (reaped_ || pid_ <= 0) return;
    pid_t ended;
    do {
        ended = waitpid(pid_, &status_, flags);
    } while (ended < 0 && errno == EINTR);
    // A failed waitpid also counts as reaped, so that no wait loop spins on a child that cannot be
    // collected.
    if (ended == pid_ || ended < 0) reaped_ = true;
}

// What the child wrote before it ended is in the pipes already; a descendant that still holds
// them open is not waited for.
void ChildProcess::DrainReady() {
    // A deadline of now makes every poll immediate, so this takes in whatever is ready and stops
    // at the first empty poll.
    while (AwaitEvent(Clock::now())) {
    }
}

// Searches only the lines ReadLine has not taken yet and takes nothing itself.
bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find(text, line_start_) == std::string::npos) {
        if (!AwaitEvent(deadline)) return output_.find(text, line_start_) != std::string::npos;
    }
    return true;
}

// E.g. with output "ab\ncd" and nothing taken, this returns "ab" and moves line_start_ to 3; "cd"
// waits for its newline, so a last line without one is never returned.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t end;
    while ((end = output_.find('\n', line_start_)) == std::string::npos) {
        if (!AwaitEvent(deadline)) return std::nullopt;
    }
    std::string line = output_.substr(line_start_, end - line_start_);
    line_start_ = end + 1;
    return line;
}

bool ChildProcess::Running() {
    Reap(WNOHANG);
    return !reaped_;
}

void ChildProcess::Kill(int signal) {
    if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

// At the first missed deadline the child is killed and the deadline becomes unlimited, so the loop
// then waits only for the pidfd to report the end.
ProcessRun ChildProcess::Wait(std::chrono::milliseconds limit) {
    ProcessRun run;
    auto deadline = Clock::now() + limit;
    while (!reaped_) {
        if (!AwaitEvent(deadline) && !reaped_ && !run.timed_out) {
            Kill(SIGKILL);
            run.timed_out = true;
            deadline = Clock::time_point::max();
        }
    }
    // Output written just before the exit may still sit in the pipes after the reap.
    DrainReady();
    CloseInput();
    // A killed child leaves exit_code at -1 and sets only `signal`.
    if (WIFEXITED(status_)) run.exit_code = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) run.signal = WTERMSIG(status_);
    run.output = output_;
    run.errors = errors_;
    return run;
}

ProcessRun RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                      const ProcessOptions& options) {
    ChildProcess child(argv, options);
    return child.Wait(limit);
}

ProcessRun RunInFork(const std::function<void()>& body, std::chrono::milliseconds limit) {
    // Flushed before the fork so that text buffered here is not written a second time by the
    // child.
    std::fflush(stdout);
    std::fflush(stderr);
    Pipe output;
    output.Open();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        dup2(output.write, STDOUT_FILENO);
        // Unbuffered so that output survives a body that ends the process without flushing.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        body();
        std::fflush(stdout);
        // _exit skips the atexit handlers and static destructors of the state copied from this
        // process.
        _exit(kForkBodyReturned);
    }
    ChildProcess child;
    // Closing this process's write end lets the output end once the child and its descendants
    // close theirs.
    CloseFd(output.write);
    child.Watch(pid);
    // Set through friendship because only the spawning constructor fills the descriptors; standard
    // error is not captured here.
    child.output_fd_ = Pipe::Take(output.read);
    return child.Wait(limit);
}

}  // namespace test_support
