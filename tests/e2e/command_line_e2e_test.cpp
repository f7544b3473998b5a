// The real executable on command lines that end during parsing: texts and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/orsinel_process.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using e2e::kUsage;
using e2e::Status;

// Printed first on every run, before anything the command prints.
const std::string kWelcome = "Welcome orsinel\n";
// The full text for an unknown or missing command, usage listing included.
const std::string kUnknownOption =
    "\n"
    "[error]Unknown option: \n"
    "usage: Usage: orsinel <command> [<args>]\n"
    "Commands:\n"
    "       login <-u username> <-p password> \n"
    "       upload-pc-build <-a appid> <-d zipfilepath> \n"
    "       upload-apk-build <-a appid> <-d apkfilepath> \n"
    "       help \n"
    "       version \n"
    "For more commands, use help to see help.\n";
const std::string kDispatched = Status("Loading command");
// Expected when a command that needs options is given alone.
const std::string kTooShort =
    kDispatched + Status("Loading command.") + Status("[error]Command too short!") + kUnknownOption;
// Prefix printed by every command whose options are then parsed as pairs; each case adds its own
// error after it.
const std::string kPairs = kDispatched + Status("Loading command.") + Status("Loading command..");

class OrsinelCommandLineE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_store::UsePrivateUserFolders(home);
        // Real files with the right and the wrong extension. A refusal then depends on the case's
        // arguments and not on a missing file, except where a case names missing.zip or
        // missing.apk.
        std::ofstream(home.File("build.zip")) << "zip bytes";
        std::ofstream(home.File("build.apk")) << "apk bytes";
    }

    test_support::TempFolder home;
};

// Every command line here exits with 1, including help and version, and writes nothing to stderr.
TEST_F(OrsinelCommandLineE2eTest, PrintsTheTextOfEveryCommandLineThatEndsInParsing) {
    const std::string zip = home.File("build.zip");
    const std::string apk = home.File("build.apk");
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{}, kDispatched + kUnknownOption},
        {{""}, kDispatched + kUnknownOption},
        {{"upload"}, kDispatched + kUnknownOption},
        {{"HELP"}, kDispatched + kUnknownOption},
        {{"help"}, kDispatched + kUsage},
        {{"help", "login"}, kDispatched + kUsage},
        {{"version"}, kDispatched + "\norsinel version : 1.3.2 \n"},
        {{"login"}, kTooShort},
        {{"upload-pc-build"}, kTooShort},
        {{"upload-apk-build"}, kTooShort},
        {{"login", "-u", "a"}, kPairs + Status("[error]Wrong command ")},
        {{"login", "-u"}, kPairs + Status("[error]Wrong command ")},
        {{"login", "-u", "a", "-p"}, kPairs + Status("[error]Wrong command ")},
        {{"login", "-p", "x", "-u", "a"},
         kPairs + Status("[error]Please enter username before password ") +
             Status("[error]Wrong command ")},
        {{"login", "-u", "a b", "-p", "c"}, kPairs + Status("[error]Wrong command ")},
        {{"upload-pc-build", "-d", zip, "-a", "1"},
         kPairs + Status("[error]Please enter appid first, ie -a you app id ")},
        {{"upload-pc-build", "-a", "1"}, kPairs + Status("[error]Wrong command")},
        {{"upload-pc-build", "-a", "1", "-f", zip}, kPairs + Status("[error]Wrong command")},
        {{"upload-pc-build", "-a", "1", "-d", home.File("missing.zip")},
         kPairs + Status("[error]Please upload a valid *.zip file,\nThe path to the *.zip file "
                         "should not contain spaces!!")},
        {{"upload-pc-build", "-a", "1", "-d", apk},
         kPairs + Status("[error]Please upload a valid *.zip file,\nThe path to the *.zip file "
                         "should not contain spaces!!")},
        {{"upload-apk-build", "-a", "1", "-d", zip},
         kPairs + Status("[error]Please upload a valid *.apk file ")},
        {{"upload-apk-build", "-a", "1", "-d", home.File("missing.apk"), "HTTP"},
         kPairs + Status("[error]Please upload a valid *.apk file ")},
    };
    for (const auto& c : cases) {
        std::string line;
        // Labels the case with each argument in brackets, so an empty argument shows as " []" and
        // {"login", "-u"} as " [login] [-u]".
        for (const std::string& argument : c.arguments) line += " [" + argument + "]";
        const e2e::ProcessRun run = e2e::RunOrsinel(c.arguments);
        EXPECT_EQ(run.exit_code, 1) << line;
        EXPECT_EQ(run.output, kWelcome + c.output) << line;
        EXPECT_EQ(run.errors, "") << line;
    }
}

// The program's own path is one token, however many blanks it holds.
TEST_F(OrsinelCommandLineE2eTest, EveryCommandWorksFromAProgramPathWithBlanks) {
    // Path with leading, trailing and doubled blanks in the folder and a blank in the file name.
    const fs::path linked = fs::path(home.Path()) / " my  tools " / "orsinel x";
    fs::create_directories(linked.parent_path());
    // The symlink carries the blanks into the program path while the real executable runs.
    fs::create_symlink(e2e::OrsinelPath(), linked);
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{"version"}, kDispatched + "\norsinel version : 1.3.2 \n"},
        {{"help"}, kDispatched + kUsage},
        {{}, kDispatched + kUnknownOption},
        {{"login", "-u", "a"}, kPairs + Status("[error]Wrong command ")},
        {{"upload-apk-build", "-a", "1", "-d", home.File("build.zip"), "HTTP"},
         kPairs + Status("[error]Please upload a valid *.apk file ")},
    };
    for (const auto& c : cases) {
        // argv[0] is the blank-holding path, followed by the case's arguments.
        std::vector<std::string> argv{linked.string()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const e2e::ProcessRun run = test_support::RunProgram(argv);
        // Cases are labelled by argument count, which differs in each case here.
        EXPECT_EQ(run.exit_code, 1) << argv.size();
        EXPECT_EQ(run.output, kWelcome + c.output) << argv.size();
    }
}

}  // namespace
