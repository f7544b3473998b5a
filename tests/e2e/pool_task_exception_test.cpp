// The real executable when an exception escapes a task on a request-pool worker: the C++
// runtime ends the process, and no crash report is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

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
    setenv("LD_PRELOAD", POOL_THREAD_THROWER, 1);
    // The preloaded library comes before the address sanitizer's runtime in its build.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", "developer", "-p", "pw"});
    unsetenv("LD_PRELOAD");
    unsetenv("ASAN_OPTIONS");

    EXPECT_EQ(run.signal, SIGABRT) << run.exit_code << "\n" << run.errors;
    EXPECT_NE(run.errors.find("terminate called after throwing an instance of "
                              "'std::runtime_error'\n  what():  thrown on a request-pool worker"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.output.find("dump open file fail!"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(reports)) << fs::directory_iterator(reports)->path();
}

}  // namespace
