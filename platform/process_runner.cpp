#include "platform/process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    FileActions() { valid_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (valid_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void Dup(int from, int to) { Check(::posix_spawn_file_actions_adddup2(&actions_, from, to)); }
    void OpenNull(int to, int flags) {
        Check(::posix_spawn_file_actions_addopen(&actions_, to, "/dev/null", flags, 0));
    }
    bool Valid() const { return valid_; }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

  private:
    void Check(int result) { valid_ = valid_ && result == 0; }

    posix_spawn_file_actions_t actions_;
    bool valid_ = false;
};

// Where a child's three standard streams come from; -1 on stdin means /dev/null.
struct Streams {
    int input = -1;
    int output = -1;
    int error = -1;
};

pid_t Spawn(const ArgumentVector& program, const Streams& streams) {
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
    if (!actions.Valid()) return -1;

    std::vector<char*> argv;
    for (const auto& argument : program) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], actions.Get(), nullptr, argv.data(), kToolEnvironment) != 0)
        return -1;
    return pid;
}

// -1 unless the child ended through exit.
int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        pid_t pid = Spawn(pipeline[i], streams);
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

int RunDiscardingOutput(const ArgumentVector& program, int input) {
    pid_t pid = Spawn(program, Streams{input, -1, -1});
    return pid < 0 ? -1 : Reap(pid);
}

}  // namespace platform
