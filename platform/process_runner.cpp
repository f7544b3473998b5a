#include "platform/process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/descriptor_io.h"
#include "platform/file_system.h"

namespace platform {
namespace {

constexpr std::size_t kCaptureRead = 40959;

// The tools' whole environment: nothing of the caller's (UNZIP, UNZIPOPT, OPENSSL_CONF, a
// locale, ...) may change what they print or do. posix_spawn only reads the entries.
char* const kToolEnvironment[] = {const_cast<char*>("PATH=/usr/bin:/bin"),
                                  const_cast<char*>("LC_ALL=C"), nullptr};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends close on exec; a child gets its ends only through dup2 onto 0, 1 or 2.
bool MakePipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    pipe.read_end.Reset(ends[0]);
    pipe.write_end.Reset(ends[1]);
    return true;
}

class FileActions {
  public:
    FileActions() : made_(::posix_spawn_file_actions_init(&actions_) == 0), valid_(made_) {}
    ~FileActions() {
        if (made_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void Dup(int from, int to) { Check(::posix_spawn_file_actions_adddup2(&actions_, from, to)); }
    void OpenNull(int to, int flags) {
        Check(::posix_spawn_file_actions_addopen(&actions_, to, "/dev/null", flags, 0));
    }
    void ChangeFolder(int folder) {
        Check(::posix_spawn_file_actions_addfchdir_np(&actions_, folder));
    }
    bool Valid() const { return valid_; }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

  private:
    void Check(int result) { valid_ = valid_ && result == 0; }

    posix_spawn_file_actions_t actions_;
    const bool made_;
    bool valid_;
};

// Every signal at its default action and none blocked: what this process ignores (SIGPIPE,
// SIGXFSZ) must not change how a tool ends.
class DefaultSignals {
  public:
    DefaultSignals() : made_(::posix_spawnattr_init(&attributes_) == 0), valid_(made_) {
        sigset_t all;
        sigset_t none;
        Check(::sigfillset(&all) == 0 && ::sigemptyset(&none) == 0);
        Check(::posix_spawnattr_setsigdefault(&attributes_, &all) == 0);
        Check(::posix_spawnattr_setsigmask(&attributes_, &none) == 0);
        Check(::posix_spawnattr_setflags(&attributes_,
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0);
    }
    ~DefaultSignals() {
        if (made_) ::posix_spawnattr_destroy(&attributes_);
    }
    DefaultSignals(const DefaultSignals&) = delete;
    DefaultSignals& operator=(const DefaultSignals&) = delete;

    bool Valid() const { return valid_; }
    const posix_spawnattr_t* Get() const { return &attributes_; }

  private:
    void Check(bool done) { valid_ = valid_ && done; }

    posix_spawnattr_t attributes_;
    const bool made_;
    bool valid_;
};

// Where a child's three standard streams come from (-1 on stdin means /dev/null), and the
// folder it starts in (ours when -1).
struct Streams {
    int input = -1;
    int output = -1;
    int error = -1;
    int folder = -1;
};

// The child's id, or -1 with the reason in `start_error`.
pid_t Spawn(const ArgumentVector& program, const Streams& streams, int& start_error) {
    start_error = EINVAL;
    if (program.empty()) return -1;
    FileActions actions;
    if (streams.input < 0) {
        actions.OpenNull(STDIN_FILENO, O_RDONLY);
    } else {
        actions.Dup(streams.input, STDIN_FILENO);
    }
    if (streams.output < 0) {
        actions.OpenNull(STDOUT_FILENO, O_WRONLY);
    } else {
        actions.Dup(streams.output, STDOUT_FILENO);
    }
    if (streams.error >= 0) actions.Dup(streams.error, STDERR_FILENO);
    if (streams.folder >= 0) actions.ChangeFolder(streams.folder);
    const DefaultSignals signals;
    if (!actions.Valid() || !signals.Valid()) return -1;

    std::vector<char*> argv;
    for (const auto& argument : program) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    start_error =
        ::posix_spawn(&pid, argv[0], actions.Get(), signals.Get(), argv.data(), kToolEnvironment);
    return start_error == 0 ? pid : -1;
}

ProgramEnd Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return ProgramEnd{-1, 0, errno};
    }
    if (WIFEXITED(status)) return ProgramEnd{WEXITSTATUS(status), 0, 0};
    return ProgramEnd{-1, WTERMSIG(status), 0};  // no stopped child is asked for
}

void KillAndReap(const std::vector<pid_t>& children) {
    for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) Reap(pid);
}

// Starts every program of the pipeline writing into `capture`; the started ones on success, or
// none (all killed) when one cannot start.
std::vector<pid_t> StartPipeline(const std::vector<ArgumentVector>& pipeline, int capture) {
    std::vector<pid_t> children;
    UniqueFd previous_output;
    for (size_t i = 0; i < pipeline.size(); ++i) {
        Pipe link;
        bool last = i + 1 == pipeline.size();
        if (!last && !MakePipe(link)) break;
        Streams streams{previous_output.Get(), last ? capture : link.write_end.Get(), capture};
        int start_error = 0;
        pid_t pid = Spawn(pipeline[i], streams, start_error);
        if (pid < 0) break;
        children.push_back(pid);
        // Our copies must go, or the reader of this link would never see its end.
        previous_output = std::move(link.read_end);
    }
    if (children.size() == pipeline.size()) return children;
    KillAndReap(children);
    return {};
}

// Each read is taken as zero-terminated text: whatever follows its first zero byte is dropped,
// and the next read starts afresh.
std::string ReadCutAtZeroBytes(int fd) {
    std::string output;
    ReadBlocksUntilEnd(fd, kCaptureRead, [&output](const char* bytes, std::size_t size) {
        output.append(bytes, std::find(bytes, bytes + size, '\0'));
        return true;
    });
    return output;
}

}  // namespace

std::string RunCommandCapture(const std::vector<ArgumentVector>& pipeline) {
    if (pipeline.empty()) return {};
    Pipe capture;
    if (!MakePipe(capture)) return {};
    std::vector<pid_t> children = StartPipeline(pipeline, capture.write_end.Get());
    capture.write_end.Reset();
    if (children.empty()) return {};
    std::string output = ReadCutAtZeroBytes(capture.read_end.Get());
    for (pid_t pid : children) Reap(pid);
    return output;
}

ProgramEnd RunDiscardingOutput(const ArgumentVector& program, int working_folder) {
    int start_error = 0;
    const pid_t pid = Spawn(program, Streams{-1, -1, -1, working_folder}, start_error);
    return pid < 0 ? ProgramEnd{-1, 0, start_error} : Reap(pid);
}

}  // namespace platform
