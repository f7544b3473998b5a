// Single instance and start-up of the real executable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orsinel/build_config.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A child orsinel with its own folders; its standard output is read through a pipe.
class Orsinel {
  public:
    Orsinel(const std::vector<std::string>& args, const fs::path& home, const fs::path& runtime)
        : child_(Argv(args), Options(home, runtime)) {}
    // Reads until the output holds `text` or the time is up.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
        return child_.WaitForOutput(text, limit);
    }
    int Wait() {
        const test_support::ProcessRun run = child_.Wait(std::chrono::seconds(60));
        // A child ended by a signal is mapped to the shell convention of 128 plus the signal, so
        // SIGKILL (9) gives 137.
        return run.exit_code >= 0 ? run.exit_code : 128 + run.signal;
    }
    bool Running() { return child_.Running(); }
    const std::string& output() const { return child_.Output(); }

  private:
    static std::vector<std::string> Argv(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ORSINEL_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    static test_support::ProcessOptions Options(const fs::path& home, const fs::path& runtime) {
        test_support::ProcessOptions options;
        // The child's home, data and runtime folders are the test's own. Its instance lock lives
        // in the runtime folder, so children sharing that folder compete for the same lock.
        options.environment = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_RUNTIME_DIR=" + runtime.string()};
        // Only standard output is kept, so output() can be compared exactly with the refusal
        // message.
        options.capture_errors = false;
        return options;
    }

    test_support::ChildProcess child_;
};

// Accepts connections on the build's store port and never answers, so a login waits in the
// task loop.
class SilentStore {
  public:
    SilentStore() {
        const std::string host = orsinel::build::kStoreHost;
        const auto colon = host.rfind(':');
        // The port is whatever follows the last colon of the build's store host, for example 8443
        // in "localhost:8443"; without a colon it is 443.
        const int port = colon == std::string::npos ? 443 : std::stoi(host.substr(colon + 1));
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        // This lets the next test bind the same port while the previous socket's connections
        // linger.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connections complete in the kernel's backlog but are never accepted or read, so a
        // client's request gets no answer.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 16) == 0;
    }
    ~SilentStore() { close(fd_); }
    bool bound() const { return bound_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

// This login blocks on SilentStore, which keeps the first instance running for the whole test.
const std::vector<std::string> kWaitingLogin{"login", "-u", "someone", "-p", "secret"};

TEST(SingleInstance, SecondRunWhileFirstWaitsIsRefused) {
    SilentStore store;
    ASSERT_TRUE(store.bound());
    test_support::TempFolder home, runtime;
    Orsinel first(kWaitingLogin, home.Path(), runtime.Path());
    // A refused run prints only "orsinel is running!" with no banner, so once the banner appears
    // the first instance already holds the lock.
    ASSERT_TRUE(first.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(10)));

    Orsinel second({"version"}, home.Path(), runtime.Path());
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.output(), "orsinel is running!");
    EXPECT_TRUE(first.Running());
}

TEST(SingleInstance, SeparateRuntimeFoldersRunSideBySide) {
    SilentStore store;
    ASSERT_TRUE(store.bound());
    test_support::TempFolder home, runtime_a, runtime_b;
    Orsinel first(kWaitingLogin, home.Path(), runtime_a.Path());
    ASSERT_TRUE(first.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(10)));
    // This uses the same home but another runtime folder, so it takes a different lock and must
    // start normally.
    Orsinel second(kWaitingLogin, home.Path(), runtime_b.Path());
    EXPECT_TRUE(second.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(10)))
        << second.output();
    EXPECT_TRUE(first.Running());
}

TEST(SingleInstance, LockHeldByAnotherProcessRefusesTheRun) {
    test_support::TempFolder home, runtime;
    const fs::path lock = fs::path(runtime.Path()) / "orsinel.lock";
    // The test process itself takes the exclusive lock on the file the tool locks. Because flock
    // locks belong to the open file, the child's own open of the same file conflicts with it.
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    Orsinel run({"version"}, home.Path(), runtime.Path());
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(run.output(), "orsinel is running!");
    // The lock is released only after the child has been waited for, so it is held for the whole
    // run.
    close(fd);
}

}  // namespace
