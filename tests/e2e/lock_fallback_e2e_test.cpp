// The single-instance lock when the runtime folder cannot hold it. Each test gets a /tmp of its
// own (a mount namespace; CTest runs every test in a process of its own), so the per-user folder
// there is the test's alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kFallbackFolder = "/tmp/orsinel-" + std::to_string(::getuid());

// The kinds of runtime folder that cannot hold the lock.
enum class Runtime { kMissing, kReadOnly };

void PrintTo(Runtime runtime, std::ostream* out) {
    *out << (runtime == Runtime::kMissing ? "missing" : "read-only");
}

class LockFallbackE2eTest : public ::testing::TestWithParam<Runtime> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0);
        runtime = "/tmp/runtime";
        if (GetParam() == Runtime::kMissing) {
            runtime += "/missing";
            return;
        }
        fs::create_directory(runtime);
        ASSERT_EQ(::mount(runtime.c_str(), runtime.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(
            ::mount(nullptr, runtime.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
            0);
    }

    test_support::ProcessOptions Options() const {
        test_support::ProcessOptions options;
        options.environment = {"HOME=/tmp", "XDG_DATA_HOME=/tmp/data",
                               "XDG_RUNTIME_DIR=" + runtime};
        return options;
    }

    std::string runtime;
};

// Accepts connections on the build's store port and never answers: a login there waits.
platform::UniqueFd ListenOnTheStorePort() {
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int yes = 1;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(e2e::BuildStorePort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.Get(), 16) != 0) {
        return {};
    }
    return socket;
}

TEST_P(LockFallbackE2eTest, ASecondRunIsRefusedThroughThePerUserFolder) {
    const platform::UniqueFd store = ListenOnTheStorePort();
    ASSERT_TRUE(store.Valid());
    std::vector<std::string> login{e2e::OrsinelPath(), "login", "-u", "someone", "-p", "pw"};
    test_support::ChildProcess first(login, Options());
    ASSERT_TRUE(first.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(30)))
        << first.Output();

    const e2e::ProcessRun second = e2e::RunOrsinel({"version"}, Options());
    EXPECT_EQ(second.output, "orsinel is running!");
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(first.Running());
    struct stat folder {};
    ASSERT_EQ(::lstat(kFallbackFolder.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, ::getuid());
}

// Someone else's folder under that name holds no lock of ours: with nowhere to lock, the run
// goes on.
TEST_P(LockFallbackE2eTest, WithoutAFolderThatCanHoldTheLockTheRunGoesOn) {
    fs::create_directory(kFallbackFolder);
    ASSERT_EQ(::chown(kFallbackFolder.c_str(), 54321, 54321), 0);
    const e2e::ProcessRun run = e2e::RunOrsinel({"help"}, Options());
    EXPECT_EQ(run.output.rfind("Welcome orsinel\n", 0), 0u) << run.output;
    EXPECT_FALSE(fs::exists(kFallbackFolder + "/orsinel.lock"));
}

INSTANTIATE_TEST_SUITE_P(UnusableRuntimeFolder, LockFallbackE2eTest,
                         ::testing::Values(Runtime::kMissing, Runtime::kReadOnly),
                         [](const ::testing::TestParamInfo<Runtime>& info) {
                             return info.param == Runtime::kMissing ? "Missing" : "ReadOnly";
                         });

}  // namespace
