// The real executable when an exception escapes a task on a request-pool worker: the C++
// runtime ends the process, and no crash report is written.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "tests/e2e/orsinel_process.h"
#include "tests/peers/fake_store/test_environment.h"

namespace {

namespace fs = std::filesystem;

TEST(PoolTaskException, EndsTheProcessThroughTheRuntimeWithoutACrashReport) {
    test_support::TempFolder home;
    fake_store::UsePrivateUserFolders(home);
    // Where a report would be written: the folder exists, as after any earlier login.
    const fs::path reports = fs::path(home.File("data")) / "Zervik";
    fs::create_directories(reports);
    // The loader parts LD_PRELOAD at blanks, which the build's path may hold: the library goes
    // by its name alone and is found on the library path.
    const fs::path thrower(POOL_THREAD_THROWER);
    test_support::ProcessOptions options;
    options.environment = {"LD_PRELOAD=" + thrower.filename().string(),
                           "LD_LIBRARY_PATH=" + thrower.parent_path().string(),
                           // The preloaded library comes before the address sanitizer's
                           // runtime in its build.
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", "developer", "-p", "pw"}, options);

    EXPECT_EQ(run.signal, SIGABRT) << run.exit_code << "\n" << run.errors;
    EXPECT_NE(run.errors.find("terminate called after throwing an instance of "
                              "'std::runtime_error'\n  what():  thrown on a request-pool worker"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.output.find("dump open file fail!"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(reports)) << fs::directory_iterator(reports)->path();
}

}  // namespace
