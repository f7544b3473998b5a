#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace brinde_test {

// What a body run in a child process printed and how the child ended. The code under test ends
// the process itself, so it runs in a fork of the test.
struct ChildRun {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string output;
};

inline ChildRun RunInChild(const std::function<void()>& body) {
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        body();
        std::fflush(stdout);
        _exit(99);  // the body returned instead of ending the process
    }
    close(fds[1]);
    ChildRun run;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, got);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

}  // namespace brinde_test
