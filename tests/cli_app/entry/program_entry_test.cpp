// Single instance and start-up of the real executable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orsinel/build_config.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX and creates the folder; the destructor removes it with everything
// inside.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orsinel-entry-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// A child orsinel with its own folders; its standard output is read through a pipe.
class Orsinel {
public:
    // Forks and executes the program with standard output on a pipe. The child's HOME,
    // XDG_DATA_HOME and XDG_RUNTIME_DIR point at the given folders, and the rest of the
    // environment is inherited.
    Orsinel(const std::vector<std::string>& args, const fs::path& home, const fs::path& runtime) {
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the executed program, and dup2 gives the child a
        // standard output without that flag.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(ORSINEL_EXE)};
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(ORSINEL_EXE, argv.data());
            // _exit skips the test runner's exit handlers in the forked child when exec fails; 127
            // marks that failure.
            _exit(127);
        }
        // Closing the parent's write end lets reads see end of file once the child and its
        // descendants close theirs.
        close(out[1]);
        out_ = out[0];
    }
    ~Orsinel() {
        if (pid_ > 0) {
            // SIGKILL ends a child that is still running, and Wait then reaps it.
            kill(pid_, SIGKILL);
            Wait();
        }
        close(out_);
    }
    // Reads until the output holds `text` or the time is up.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{out_, POLLIN, 0};
            // Gives up when time runs out or poll reports nothing; a read of 0 means end of file,
            // after which only the text gathered so far counts.
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t got = read(out_, buffer, sizeof buffer);
            if (got <= 0) return output_.find(text) != std::string::npos;
            output_.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // The marker never appears, so this reads what remains until end of file or 200 ms.
        WaitForOutput("\x01never", std::chrono::milliseconds(200));  // drain what is left
        // A death by signal maps to 128 plus the signal number, so SIGKILL gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // With WNOHANG, waitpid returns 0 while the child is still running.
    bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

// Accepts connections on the build's store port and never answers, so a login waits in the
// task loop.
class SilentStore {
public:
    SilentStore() {
        const std::string host = orsinel::build::kStoreHost;
        const auto colon = host.rfind(':');
        // The port is the number after the last ':' of the build's store host, otherwise 443.
        const int port = colon == std::string::npos ? 443 : std::stoi(host.substr(colon + 1));
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        // SO_REUSEADDR lets the port be bound again right after an earlier test closed it.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bound on loopback only and never accepting, so connections complete up to the backlog
        // but never get a reply.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 16) == 0;
    }
    ~SilentStore() { close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// A login that stalls on the silent store, which keeps the first process running.
const std::vector<std::string> kWaitingLogin{"login", "-u", "someone", "-p", "secret"};

TEST(SingleInstance, SecondRunWhileFirstWaitsIsRefused) {
    SilentStore store;
    ASSERT_TRUE(store.bound());
    TempDir home, runtime;
    Orsinel first(kWaitingLogin, home.path, runtime.path);
    ASSERT_TRUE(first.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(10)));

    Orsinel second({"version"}, home.path, runtime.path);
    // The second run shares the runtime folder, so it must exit 1 with exactly this text, with no
    // newline.
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.output(), "orsinel is running!");
    EXPECT_TRUE(first.Running());
}

TEST(SingleInstance, SeparateRuntimeFoldersRunSideBySide) {
    SilentStore store;
    ASSERT_TRUE(store.bound());
    TempDir home, runtime_a, runtime_b;
    Orsinel first(kWaitingLogin, home.path, runtime_a.path);
    ASSERT_TRUE(first.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(10)));
    // Only the runtime folder differs while HOME is shared, and both runs start.
    Orsinel second(kWaitingLogin, home.path, runtime_b.path);
    EXPECT_TRUE(second.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(10)))
        << second.output();
    EXPECT_TRUE(first.Running());
}

TEST(SingleInstance, LockHeldByAnotherProcessRefusesTheRun) {
    TempDir home, runtime;
    const fs::path lock = runtime.path / "orsinel.lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // An exclusive flock taken by the test itself on orsinel.lock in the runtime folder is enough
    // to refuse the run.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    Orsinel run({"version"}, home.path, runtime.path);
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(run.output(), "orsinel is running!");
    close(fd);
}

TEST(SingleInstance, UnusableRuntimeFolderLetsTheRunGoOn) {
    TempDir home;
    // A runtime folder that does not exist must not stop start-up.
    Orsinel run({"version"}, home.path, home.path / "missing" / "folder");
    EXPECT_TRUE(run.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(10))) << run.output();
}

}  // namespace
