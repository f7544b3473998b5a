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

#include <cerrno>
#include <chrono>
#include <cstring>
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

// Gives this test process a /tmp of its own; the program stays reachable through a descriptor
// opened before, whatever now covers the path it came from.
::testing::AssertionResult UsePrivateTmp(platform::UniqueFd& program) {
    program = platform::UniqueFd(::open(e2e::OrsinelPath().c_str(), O_PATH | O_CLOEXEC));
    if (!program) return ::testing::AssertionFailure() << "cannot open " << e2e::OrsinelPath();
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        return ::testing::AssertionFailure() << "no private /tmp: " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
}

std::string ProgramPath(const platform::UniqueFd& program) {
    return "/proc/self/fd/" + std::to_string(program.Get());
}

class LockFallbackE2eTest : public ::testing::TestWithParam<Runtime> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
        ASSERT_TRUE(UsePrivateTmp(program_));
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

    std::vector<std::string> Orsinel(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{ProgramPath(program_)};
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

// For a user other than root, file modes count: what runs under a strict umask leave behind, or
// what an earlier version left, never lets two runs through at once. Each case ends with one run
// that waits for the store and a second one that must be refused.
class LockModeE2eTest : public ::testing::Test {
  protected:
    static constexpr uid_t kRunner = 65534;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and other users";
        platform::UniqueFd program;
        ASSERT_TRUE(UsePrivateTmp(program));
        fs::create_directory("/tmp/shared");
        fs::copy_file(ProgramPath(program), kProgram);
        ::chmod(kProgram, 0755);
    }

    // The runner's runtime folder and home, fresh; nothing left in /tmp/orsinel-<runner>.
    static void Reset() {
        for (const char* folder : {kRuntime, kHome, kFallback}) fs::remove_all(folder);
        for (const char* folder : {kRuntime, kHome}) OwnedByRunner(folder, 0700);
    }

    static void OwnedByRunner(const char* folder, mode_t mode) {
        fs::create_directory(folder);
        ::chmod(folder, mode);
        ::chown(folder, kRunner, kRunner);
    }

    static std::vector<std::string> AsRunner(const char* umask,
                                             const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"/usr/bin/setpriv",
                                      "--reuid=" + std::to_string(kRunner),
                                      "--regid=" + std::to_string(kRunner),
                                      "--clear-groups",
                                      "--",
                                      "/bin/sh",
                                      "-c",
                                      std::string("umask ") + umask + " && exec \"$@\"",
                                      "sh",
                                      kProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    static test_support::ProcessOptions Environment(bool runtime_folder) {
        test_support::ProcessOptions options;
        options.inherit_environment = false;
        options.environment = {"PATH=/usr/bin:/bin", std::string("HOME=") + kHome,
                               std::string("XDG_DATA_HOME=") + kHome + "/data"};
        if (runtime_folder)
            options.environment.push_back(std::string("XDG_RUNTIME_DIR=") + kRuntime);
        options.working_directory = "/tmp";
        return options;
    }

    static mode_t ModeOf(const char* path) {
        struct stat info {};
        ::lstat(path, &info);
        return info.st_mode & 07777;
    }

    static constexpr char kProgram[] = "/tmp/shared/orsinel";
    static constexpr char kRuntime[] = "/tmp/runtime";
    static constexpr char kHome[] = "/tmp/home";
    static constexpr char kFallback[] = "/tmp/orsinel-65534";
};

TEST_F(LockModeE2eTest, NoUmaskOrModeLeftBehindLetsTwoRunsThroughAtOnce) {
    const struct {
        const char* what;
        bool runtime_folder;  // the two runs have one
        std::function<void()> leave;
    } cases[] = {
        {"runs under umask 0277 with and without a runtime folder", true,
         [] {
             for (const bool runtime : {true, false}) {
                 test_support::RunProgram(AsRunner("0277", {"version"}), std::chrono::seconds(60),
                                          Environment(runtime));
             }
             EXPECT_EQ(ModeOf("/tmp/runtime/orsinel.lock"), 0600u);
             EXPECT_EQ(ModeOf(kFallback), 0700u);
             EXPECT_EQ(ModeOf("/tmp/orsinel-65534/orsinel.lock"), 0600u);
         }},
        {"a read-only lock file, and a fallback folder that is another user's", true,
         [] {
             platform::UniqueFd(::open("/tmp/runtime/orsinel.lock", O_CREAT | O_WRONLY, 0400));
             ::chown("/tmp/runtime/orsinel.lock", kRunner, kRunner);
             fs::create_directory(kFallback);
             ::chown(kFallback, kOtherUser, kOtherUser);
         }},
        {"a fallback folder without the owner's write", false,
         [] { OwnedByRunner(kFallback, 0500); }},
    };
    const platform::UniqueFd store = ListenOnTheStorePort();
    ASSERT_TRUE(store.Valid());
    for (const auto& c : cases) {
        Reset();
        c.leave();
        test_support::ChildProcess first(AsRunner("0022", {"login", "-u", "someone", "-p", "pw"}),
                                         Environment(c.runtime_folder));
        ASSERT_TRUE(first.WaitForOutput("Welcome orsinel\n", std::chrono::seconds(30)))
            << c.what << ": " << first.Output();
        const e2e::ProcessRun second = test_support::RunProgram(
            AsRunner("0022", {"version"}), std::chrono::seconds(60), Environment(c.runtime_folder));
        EXPECT_EQ(second.output, "orsinel is running!") << c.what;
        EXPECT_EQ(second.exit_code, 1) << c.what;
        EXPECT_TRUE(first.Running()) << c.what;
    }
}

}  // namespace
