// The single-instance lock when the runtime folder cannot hold it. Each test gets a /tmp of its
// own (a mount namespace; CTest runs every test in a process of its own), so the per-user folder
// there is the test's alone. The program is reached through a descriptor opened before, so the
// build may live under /tmp too.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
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
const std::string kFallbackLock = kFallbackFolder + "/orsinel.lock";
constexpr uid_t kOtherUser = 54321;

// The kinds of runtime folder that cannot hold the lock.
enum class Runtime { kMissing, kReadOnly, kLinkedLock };

void PrintTo(Runtime runtime, std::ostream* out) {
    *out << (runtime == Runtime::kMissing    ? "missing"
             : runtime == Runtime::kReadOnly ? "read-only"
                                             : "lock file is a link");
}

// Holds an exclusive lock on a file, as another user's run would.
platform::UniqueFd HoldLockOn(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return {};
    return fd;
}

class LockFallbackE2eTest : public ::testing::TestWithParam<Runtime> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
        program_ = platform::UniqueFd(::open(e2e::OrsinelPath().c_str(), O_PATH | O_CLOEXEC));
        ASSERT_TRUE(program_) << e2e::OrsinelPath();
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0);
        runtime = "/tmp/runtime";
        if (GetParam() == Runtime::kMissing) {
            runtime += "/missing";
            return;
        }
        fs::create_directory(runtime);
        if (GetParam() == Runtime::kLinkedLock) {
            ::chmod(runtime.c_str(), 0700);
            fs::create_symlink(kVictim, runtime + "/orsinel.lock");
            return;
        }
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

    // The program as this process opened it, whatever now covers the path it came from.
    std::vector<std::string> Orsinel(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{"/proc/self/fd/" + std::to_string(program_.Get())};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    e2e::ProcessRun Run(const std::vector<std::string>& arguments) const {
        return test_support::RunProgram(Orsinel(arguments), std::chrono::seconds(120), Options());
    }

    // What a lock taken through a link would create or lock.
    const std::string kVictim = "/tmp/victim";
    std::string runtime;

  private:
    platform::UniqueFd program_;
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
    test_support::ChildProcess first(Orsinel({"login", "-u", "someone", "-p", "pw"}), Options());
    ASSERT_TRUE(first.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(30)))
        << first.Output();

    const e2e::ProcessRun second = Run({"version"});
    EXPECT_EQ(second.output, "orsinel is running!");
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(first.Running());
    struct stat folder {};
    ASSERT_EQ(::lstat(kFallbackFolder.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, ::getuid());
    EXPECT_FALSE(fs::exists(kVictim));
}

// A per-user folder that others can write to, or that is not the user's own, holds no lock of
// ours, and a lock file there is never reached through a link: with nowhere to lock, the run
// goes on, and whatever someone planted there stays as it was.
TEST_P(LockFallbackE2eTest, WithoutAFolderThatCanHoldTheLockTheRunGoesOn) {
    const auto own_folder = [](mode_t mode) {
        fs::create_directory(kFallbackFolder);
        ::chmod(kFallbackFolder.c_str(), mode);
    };
    const struct {
        const char* what;
        std::function<void()> plant;
        bool lock_held;  // the planted lock file is held by "someone else"
    } cases[] = {
        {"another user's folder",
         [&] {
             own_folder(0700);
             ::chown(kFallbackFolder.c_str(), kOtherUser, kOtherUser);
         },
         false},
        {"another user's folder open to all, with a lock held there",
         [&] {
             own_folder(0777);
             ::chown(kFallbackFolder.c_str(), kOtherUser, kOtherUser);
         },
         true},
        {"our folder open to all, with a lock held there", [&] { own_folder(0777); }, true},
        {"our folder open to the group's writes", [&] { own_folder(0730); }, false},
        {"a link to a folder of ours",
         [&] {
             fs::create_directory("/tmp/elsewhere");
             ::chmod("/tmp/elsewhere", 0700);
             fs::create_directory_symlink("/tmp/elsewhere", kFallbackFolder);
         },
         false},
        {"a lock file linked to a missing file",
         [&] {
             own_folder(0700);
             fs::create_symlink(kVictim, kFallbackLock);
         },
         false},
        {"a lock file linked to a file held locked",
         [&] {
             own_folder(0700);
             fs::create_symlink(kVictim, kFallbackLock);
         },
         true},
    };
    for (const auto& c : cases) {
        for (const std::string& planted : {kFallbackFolder, std::string("/tmp/elsewhere")}) {
            fs::remove_all(planted);
        }
        fs::remove(kVictim);
        c.plant();
        const std::string held_path = fs::is_symlink(kFallbackLock) ? kVictim : kFallbackLock;
        platform::UniqueFd held;
        if (c.lock_held) {
            held = HoldLockOn(held_path);
            ASSERT_TRUE(held) << c.what;
        }
        const bool victim_before = fs::exists(kVictim);

        const e2e::ProcessRun run = Run({"help"});
        EXPECT_EQ(run.output.rfind("Welcome orsinel\n", 0), 0u) << c.what << ": " << run.output;
        EXPECT_EQ(run.exit_code, 1) << c.what;
        EXPECT_EQ(fs::exists(held_path), c.lock_held) << c.what;
        EXPECT_EQ(fs::exists(kVictim), victim_before) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/elsewhere/orsinel.lock")) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(UnusableRuntimeFolder, LockFallbackE2eTest,
                         ::testing::Values(Runtime::kMissing, Runtime::kReadOnly,
                                           Runtime::kLinkedLock),
                         [](const ::testing::TestParamInfo<Runtime>& info) {
                             return info.param == Runtime::kMissing    ? "Missing"
                                    : info.param == Runtime::kReadOnly ? "ReadOnly"
                                                                       : "LinkedLock";
                         });

}  // namespace
