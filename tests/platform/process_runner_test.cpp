/*
 * Tests running programs without a shell. RunCommandCapture chains argument vectors into a
 * pipeline and returns its output and error streams as text. RunDiscardingOutput returns a
 * ProgramEnd of exit status, signal and start error. The operator== and PrintTo defined in the
 * platform namespace are found by argument-dependent lookup, so EXPECT_EQ can compare ProgramEnd
 * values and print them on failure.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace platform {

bool operator==(const ProgramEnd& a, const ProgramEnd& b) {
    return a.exit_status == b.exit_status && a.signal == b.signal && a.start_error == b.start_error;
}

void PrintTo(const ProgramEnd& end, std::ostream* out) {
    *out << "{exit " << end.exit_status << ", signal " << end.signal << ", start error "
         << end.start_error << "}";
}

}  // namespace platform

namespace {

using platform::RunCommandCapture;
using platform::RunDiscardingOutput;

TEST(RunCommandCapture, JoinsAPipelineAndCollectsEveryErrorStream) {
    // printf's "abc" passes through tr into "ABC".
    EXPECT_EQ(RunCommandCapture({{"/usr/bin/printf", "abc"}, {"/usr/bin/tr", "a-z", "A-Z"}}),
              "ABC");
    std::string errors =
        RunCommandCapture({{"/usr/bin/ls", "/missing-first"}, {"/usr/bin/ls", "/missing-second"}});
    EXPECT_NE(errors.find("/missing-first"), std::string::npos) << errors;
    EXPECT_NE(errors.find("/missing-second"), std::string::npos) << errors;
}

TEST(RunCommandCapture, CollectsOutputFarBeyondOneReadWhole) {
    test_support::TempFolder folder;
    std::string content;
    // 300000 bytes needs many reads of the pipe.
    for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    auto path = folder.Write("big", content);
    EXPECT_EQ(RunCommandCapture({{"/usr/bin/cat", path}}), content);
}

// A tool's output is taken as text: a zero byte ends what is kept of the read that holds it.
TEST(RunCommandCapture, DropsWhatFollowsAZeroByte) {
    const struct {
        const char* printed;  // a printf format: one write of the whole output
        std::string kept;
    } cases[] = {
        {"versionCode='42'\\0versionName='bogus'\\n", "versionCode='42'"},
        {"\\0package: name='x'\\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunCommandCapture({{"/usr/bin/printf", c.printed}}), c.kept) << c.printed;
    }
}

TEST(RunCommandCapture, PassesArgumentsToNoShell) {
    test_support::TempFolder folder;
    // Had a shell run the command, one of the touches would have made a file; printf "%s" echoes
    // the text back unchanged.
    const std::string hostile = "x; touch " + folder.File("m1") + " $(touch " + folder.File("m2") +
                                ") `touch " + folder.File("m3") + "` \"'";
    EXPECT_EQ(RunCommandCapture({{"/usr/bin/printf", "%s", hostile}}), hostile);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST(RunCommandCapture, GivesEmptyOutputWhenAProgramCannotStart) {
    EXPECT_EQ(RunCommandCapture({}), "");
    EXPECT_EQ(RunCommandCapture({{"/nonexistent/tool", "x"}}), "");
    // A pipeline whose last stage cannot start gives "", even though its first stage starts.
    EXPECT_EQ(RunCommandCapture({{"/usr/bin/yes"}, {"/nonexistent/tool"}}), "");
}

TEST(RunDiscardingOutput, TellsHowTheProgramEndedAndDiscardsItsOutput) {
    {
        console_test::ConsoleCapture capture;
        // The fields are exit status, signal and start error; the capture shows nothing reached
        // this process's console.
        EXPECT_EQ(RunDiscardingOutput({"/usr/bin/echo", "should not show"}),
                  (platform::ProgramEnd{0, 0, 0}));
        EXPECT_EQ(capture.Text(), "");
    }
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/false"}), (platform::ProgramEnd{1, 0, 0}));
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/sh", "-c", "exit 7"}),
              (platform::ProgramEnd{7, 0, 0}));
    // A program killed by a signal has exit status -1 and reports the signal.
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/sh", "-c", "kill -9 $$"}),
              (platform::ProgramEnd{-1, SIGKILL, 0}));
    // A program that cannot start has exit status -1 and the errno of the failed start.
    EXPECT_EQ(RunDiscardingOutput({"/nonexistent/tool"}), (platform::ProgramEnd{-1, 0, ENOENT}));
    // Standard input is empty.
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/grep", "-q", "."}), (platform::ProgramEnd{1, 0, 0}));
}

TEST(RunDiscardingOutput, StartsTheProgramInTheFolderGiven) {
    test_support::TempFolder folder;
    const platform::UniqueFd there(::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY));
    // The second argument is a folder descriptor, so the relative name is made inside it.
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/touch", "made-here"}, there.Get()).exit_status, 0);
    EXPECT_TRUE(std::filesystem::exists(folder.File("made-here")));
}

// What this process ignores or blocks (the program ignores SIGPIPE and SIGXFSZ) must not change
// how a tool ends: one that writes into a closed pipe ends silently, as the system ends it.
TEST(RunCommandCapture, StartsToolsWithEverySignalAtItsDefaultAndNoneBlocked) {
    // The signal changes happen in a forked child so they cannot leak into the test process.
    const test_support::ProcessRun run = test_support::RunInFork([] {
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        const std::string status =
            RunCommandCapture({{"/usr/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
        unsigned long long blocked_there = 0;
        unsigned long long ignored_there = 0;
        // grep reads its own /proc/self/status, so these masks are the tool's; the space in the
        // format also matches the newline between the two lines.
        std::sscanf(status.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked_there, &ignored_there);
        // The C library's own two signals (32 and 33) stay ignored in any child it spawns.
        const unsigned long long ours = (1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1));
        const std::string piped =
            RunCommandCapture({{"/usr/bin/yes"}, {"/usr/bin/head", "-c", "1"}, {"/usr/bin/cat"}});
        // The ignored mask is cut down to the two signals this process ignored, so those that stay
        // ignored in any child do not count.
        std::printf("blocked %llx, ignored %llx, %s", blocked_there, ignored_there & ours,
                    piped.c_str());
    });
    // Where yes ignored SIGPIPE, it would go on to complain of the broken pipe.
    EXPECT_EQ(run.output, "blocked 0, ignored 0, y");
}

}  // namespace
