#include "platform/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::RunCommandCapture;
using platform::RunDiscardingOutput;

TEST(RunCommandCapture, JoinsAPipelineAndCollectsEveryErrorStream) {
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
    const std::string hostile = "x; touch " + folder.File("m1") + " $(touch " + folder.File("m2") +
                                ") `touch " + folder.File("m3") + "` \"'";
    EXPECT_EQ(RunCommandCapture({{"/usr/bin/printf", "%s", hostile}}), hostile);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST(RunCommandCapture, GivesEmptyOutputWhenAProgramCannotStart) {
    EXPECT_EQ(RunCommandCapture({}), "");
    EXPECT_EQ(RunCommandCapture({{"/nonexistent/tool", "x"}}), "");
    EXPECT_EQ(RunCommandCapture({{"/usr/bin/yes"}, {"/nonexistent/tool"}}), "");
}

TEST(RunDiscardingOutput, ReportsExitStatusAndDiscardsStandardOutput) {
    {
        console_test::ConsoleCapture capture;
        EXPECT_EQ(RunDiscardingOutput({"/usr/bin/echo", "should not show"}), 0);
        EXPECT_EQ(capture.Text(), "");
    }
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/false"}), 1);
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/sh", "-c", "exit 7"}), 7);
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/sh", "-c", "kill -9 $$"}), -1);
    EXPECT_EQ(RunDiscardingOutput({"/nonexistent/tool"}), -1);
}

TEST(RunDiscardingOutput, FeedsTheGivenDescriptorOrNothing) {
    test_support::TempFolder folder;
    platform::UniqueFd input = platform::OpenFileForReading(folder.Write("in", "a needle here"));
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/grep", "-q", "needle"}, input.Get()), 0);
    EXPECT_EQ(RunDiscardingOutput({"/usr/bin/grep", "-q", "needle"}), 1);  // /dev/null
}

}  // namespace
