#include "tests/e2e/orsinel_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace e2e {

namespace {

void Drain(int fd, std::string& into, bool& open) {
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        open = false;
    }
}

}  // namespace

std::string OrsinelPath() {
    return std::string(ORSINEL_BINARY_DIR) + "/cli_app/entry/orsinel";
}

ProcessRun RunProgram(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    int out_pipe[2];
    int err_pipe[2];
    ProcessRun run;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return run;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool out_open = true;
    bool err_open = true;
    bool killed = false;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        const int ready = poll(fds, 2, 200);
        if (ready > 0 && out_open && fds[0].revents != 0) Drain(out_pipe[0], run.output, out_open);
        if (ready > 0 && err_open && fds[1].revents != 0) Drain(err_pipe[0], run.errors, err_open);
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

ProcessRun RunOrsinel(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
    std::vector<std::string> argv{OrsinelPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, limit);
}

std::string WithoutSpinner(const std::string& output, const std::string& message, int& frames) {
    constexpr std::size_t kMostDots = 5;
    const std::string head = "\r" + std::string(74, ' ') + "\r" + message;
    std::string kept;
    frames = 0;
    std::size_t from = 0;
    std::size_t at = output.find(head);
    while (at != std::string::npos) {
        const std::size_t dots_at = at + head.size();
        std::size_t dots = 0;
        while (dots < kMostDots && dots_at + dots < output.size() &&
               output[dots_at + dots] == '.') {
            ++dots;
        }
        if (dots == 0) {
            at = output.find(head, at + 1);
            continue;
        }
        kept.append(output, from, at - from);
        from = dots_at + dots;
        ++frames;
        at = output.find(head, from);
    }
    return kept + output.substr(from);
}

std::string Status(const std::string& text) {
    return "\r" + std::string(77, ' ') + "\r" + text;
}

}  // namespace e2e
