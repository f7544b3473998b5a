/*
 * Tests a command-line view by running it in forked child processes and comparing what each child
 * printed and how it ended, since the view ends the process itself on most paths.
 * RecordingViewModel stands in for the real view model and prints every command it is handed, so a
 * child whose body returns from Show shows exactly what the view sent. The CommandViewParsingTest
 * fixture creates real files in a temporary folder so the view's path checks see existing and
 * missing files. Other suites cover token splitting, argument joining, usage text layout, the
 * status line, spinner timing and the printers run when result properties change.
 */
#include "cli_app/mvc/command_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "cli_app/mvc/command_ids.h"
#include "cli_app/mvc/console_text.h"
#include "cli_app/mvc/loading_spinner.h"
#include "tests/support/child_process.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using brinde::CommandView;
using framework::Variant;
using test_support::RunInFork;

// A status line is a carriage return, 77 blanks that erase what the line held, a second carriage
// return, then the text; Status("x") is "\r", 77 spaces, "\rx".
std::string Status(const std::string& text) {
    return "\r" + std::string(77, ' ') + "\r" + text;
}

// The three status lines a well-formed command prints while being walked, each with one more dot,
// before any error message or hand-over.
const std::string kParsed =
    Status("Loading command") + Status("Loading command.") + Status("Loading command..");

// Records the command it receives and prints it, so a forked run shows what the view sent.
class RecordingViewModel : public framework::ViewModel {
  protected:
    // Prints the command id on a line of its own, then the string members, then the integer
    // members, each in a fixed order and skipping any member params lacks; the leading newline
    // keeps it apart from a status line that has no newline of its own.
    void OnCommand(std::int32_t command, Variant* params) override {
        std::ostringstream line;
        line << "\n@command=" << command;
        for (const char* key : {"username", "password", "app_id", "upload_path"}) {
            if (params->Has(key)) line << ' ' << key << '=' << params->GetString(key);
        }
        for (const char* key : {"upload_target_platform", "transfer_protocol"}) {
            if (params->Has(key)) line << ' ' << key << '=' << params->GetInt(key);
        }
        line << '\n';
        brinde::PrintRaw(line.str());
    }
};

// Shows a command view over a recording view model with the given command line; returns when
// the view hands a command over, ends the process otherwise.
void ShowCommandLine(const std::string& command_line) {
    auto view = std::make_shared<CommandView>();
    view->SetViewModel(std::make_shared<RecordingViewModel>());
    // The view takes the command line from the "cmd" member; "num" is set to 2 beside it.
    auto params = std::make_unique<Variant>();
    (*params)["num"] = Variant(2);
    (*params)["cmd"] = Variant(command_line);
    view->Show(std::move(params));
}

class CommandViewParsingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Creates "dir" and four files holding "bytes", so a valid .zip and .apk exist,
        // "missing.zip" does not, and "game.apk.zip" ends in .zip but not in .apk.
        fs::create_directories(folder / "dir");
        for (const char* name : {"build.zip", "dir/build.zip", "game.apk", "game.apk.zip"}) {
            std::ofstream(folder / name) << "bytes";
        }
    }

    // Absolute path of a name inside the temporary folder.
    std::string File(const std::string& name) const { return (folder / name).string(); }

    test_support::TempFolder temp;
    // Declared after temp because members are built in declaration order; placed before it, this
    // would call Path on a TempFolder not yet constructed.
    const fs::path folder{temp.Path()};
};

// SplitByChar appends to the vector rather than replacing it, keeps empty pieces at the start and
// between doubled separators, and drops only the piece after a trailing separator; "a  b " gives
// "a", "", "b".
TEST(CommandViewSplitTest, KeepsEmptyPiecesButNoTrailingOne) {
    const struct {
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"orsinel ", {"orsinel"}},
        {"orsinel login -u a ", {"orsinel", "login", "-u", "a"}},
        {" login", {"", "login"}},
        {"a  b ", {"a", "", "b"}},
        {"a", {"a"}},
    };
    for (const auto& c : cases) {
        // Seeded with "kept" so the expectation proves earlier contents survive.
        std::vector<std::string> tokens{"kept"};
        brinde::SplitByChar(c.text, ' ', tokens);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(tokens, expected) << "text: \"" << c.text << '"';
    }
}

// JoinCommandLine writes each blank of the program path as %20 so it stays one token after
// splitting on blanks, while later arguments are joined with plain blanks; an argument "a b"
// therefore becomes two tokens, and an empty argv splits to nothing.
TEST(CommandViewJoinTest, TheProgramPathIsOneTokenAndTheOtherArgumentsGoAsTheyAre) {
    const struct {
        std::vector<const char*> argv;
        std::vector<std::string> tokens;
    } cases[] = {
        {{}, {}},
        {{"orsinel"}, {"orsinel"}},
        {{"/opt/Store Tools/orsinel", "version"}, {"/opt/Store%20Tools/orsinel", "version"}},
        {{" my  builds /orsinel ", "login"}, {"%20my%20%20builds%20/orsinel%20", "login"}},
        {{"", "help"}, {"", "help"}},
        // Blanks of the other arguments still part them, as quoting never reaches the view.
        {{"orsinel", "login", "-u", "a b", ""}, {"orsinel", "login", "-u", "a", "b", ""}},
    };
    for (const auto& c : cases) {
        const std::string joined =
            brinde::JoinCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        std::vector<std::string> tokens;
        brinde::SplitByChar(joined, ' ', tokens);
        EXPECT_EQ(tokens, c.tokens) << '"' << joined << '"';
    }
}

// A program path with a blank no longer shifts the tokens: "version" still prints and exits 1, and
// the upload still reads its protocol word.
TEST_F(CommandViewParsingTest, CommandsWorkFromAProgramPathWithBlanks) {
    const std::string zip = File("build.zip");
    const char* version[] = {"/opt/Store Tools/orsinel", "version"};
    const auto shown = RunInFork([&] { ShowCommandLine(brinde::JoinCommandLine(2, version)); });
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_EQ(shown.output, Status("Loading command") + "\norsinel version : 1.3.2 \n");

    // Token 6 still names the protocol.
    const char* upload[] = {
        "/opt/Store Tools/orsinel", "upload-pc-build", "-a", "7", "-d", zip.c_str(), "HTTP"};
    const auto sent = RunInFork([&] {
        ShowCommandLine(brinde::JoinCommandLine(7, upload));
        // Joins the spinner's thread after Show returns, so its output is complete before the
        // child finishes.
        brinde::StopLoading();
    });
    // The body ran to its end, meaning the view handed the upload over instead of ending the
    // process; "HTTP" maps to protocol 1 and a PC build to platform 2.
    EXPECT_EQ(sent.exit_code, test_support::kForkBodyReturned);
    EXPECT_THAT(sent.output, ::testing::HasSubstr("\n@command=1 app_id=7 upload_path=" + zip +
                                                  " upload_target_platform=2 "
                                                  "transfer_protocol=1\n"));
}

// Usage lines that start with seven blanks are command lines; each must have '|' at column 55
// followed by four blanks and S, L or U, and there must be exactly five of them.
TEST(CommandViewTextTest, UsageColumnsLineUp) {
    std::istringstream usage(brinde::kUsageText);
    std::string line;
    int command_lines = 0;
    while (std::getline(usage, line)) {
        // rfind from position 0 tests only whether the line starts with the seven blanks.
        if (line.rfind("       ", 0) != 0) continue;
        ++command_lines;
        EXPECT_EQ(line.find('|'), 55u) << line;
        EXPECT_EQ(line.compare(56, 5, "    S") == 0 || line.compare(56, 5, "    L") == 0 ||
                      line.compare(56, 5, "    U") == 0,
                  true)
            << line;
    }
    EXPECT_EQ(command_lines, 5);
}

TEST(CommandViewTextTest, StatusLineBlanksTheLineFirst) {
    const auto run = RunInFork([] { brinde::PrintStatusLine("Loading command"); });
    EXPECT_EQ(run.output, Status("Loading command"));
}

// A spinner frame blanks 74 columns, prints the text, then adds one more dot per frame; the
// capture is polled until the third frame has appeared.
TEST(CommandViewSpinnerTest, DrawsOneFramePerSecondUntilStopped) {
    console_test::ConsoleCapture capture;
    brinde::LoadingSpinner spinner(capture.Writer());
    const std::string frame = "\r" + std::string(74, ' ') + "\rLogging in";
    const auto started = std::chrono::steady_clock::now();
    spinner.Start("Logging in");
    ASSERT_TRUE(capture.WaitForCount(frame, 3));
    const auto third_frame = std::chrono::steady_clock::now();
    spinner.Stop();
    spinner.Stop();  // a second stop finds no spinner
    // Printed after Stop as a marker: any frame drawn later would appear after "|stopped" and fail
    // the match.
    capture.Writer().Print("|stopped");

    // A pause of a second follows each frame, so the third cannot come before two have passed.
    EXPECT_GE(third_frame - started, std::chrono::seconds(2));
    // Stopping waits for the pause after the last frame; a slow stop may let a fourth through.
    EXPECT_THAT(capture.Text(), ::testing::AnyOf(frame + "." + frame + ".." + frame + "...|stopped",
                                                 frame + "." + frame + ".." + frame + "..." +
                                                     frame + "....|stopped"));
}

// Every malformed line makes the view print its messages and end the process with status 1, so
// nothing is handed to the view model.
TEST_F(CommandViewParsingTest, EndsMalformedLinesWithTheirTextAndStatus) {
    // A command name with no arguments fails after the first dotted stage, so it shows two loading
    // lines before the error and the unknown-option text.
    const std::string too_short = Status("Loading command") + Status("Loading command.") +
                                  Status("[error]Command too short!");
    // Printed for a missing file and for a non-.zip file alike.
    const std::string zip_refusal = Status(
        "[error]Please upload a valid *.zip file,\nThe path to the *.zip file should not contain "
        "spaces!!");
    // Printed for a .zip file and also for "game.apk.zip", whose name holds ".apk" but does not
    // end in it.
    const std::string apk_refusal = Status("[error]Please upload a valid *.apk file ");
    const struct {
        std::string command_line;
        std::string output;
    } cases[] = {
        {"", Status("Loading command") + brinde::kUnknownOptionText},
        {"orsinel ", Status("Loading command") + brinde::kUnknownOptionText},
        {"orsinel Login -u a -p b ", Status("Loading command") + brinde::kUnknownOptionText},
        {"/opt/my tools/orsinel version ", Status("Loading command") + brinde::kUnknownOptionText},
        {"orsinel help ", Status("Loading command") + brinde::kUsageText},
        {"orsinel version ", Status("Loading command") + "\norsinel version : 1.3.2 \n"},
        {"orsinel login ", too_short + brinde::kUnknownOptionText},
        {"orsinel upload-apk-build ", too_short + brinde::kUnknownOptionText},
        {"orsinel login -u a ", kParsed + Status("[error]Wrong command ")},
        {"orsinel login -u ", kParsed + Status("[error]Wrong command ")},
        {"orsinel login -p x -u a ", kParsed +
                                         Status("[error]Please enter username before password ") +
                                         Status("[error]Wrong command ")},
        {"orsinel login -x a -u b -p c ", kParsed + Status("[error]Wrong command ")},
        {"orsinel upload-pc-build -d " + File("build.zip") + " -a 1 ",
         kParsed + Status("[error]Please enter appid first, ie -a you app id ")},
        {"orsinel upload-pc-build -a 1 ", kParsed + Status("[error]Wrong command")},
        {"orsinel upload-pc-build -a 1 -x " + File("build.zip") + " ",
         kParsed + Status("[error]Wrong command")},
        {"orsinel upload-pc-build -a 1 -d ", kParsed + Status("[error]Wrong command")},
        {"orsinel upload-pc-build -a 1 -d " + File("missing.zip") + " ", kParsed + zip_refusal},
        {"orsinel upload-pc-build -a 1 -d " + File("game.apk") + " ", kParsed + zip_refusal},
        {"orsinel upload-apk-build -a 1 -d " + File("build.zip") + " ", kParsed + apk_refusal},
        {"orsinel upload-apk-build -a 1 -d " + File("game.apk.zip") + " ", kParsed + apk_refusal},
    };
    for (const auto& c : cases) {
        // Each case needs its own fork because the view ends the process.
        const auto run = RunInFork([&] { ShowCommandLine(c.command_line); });
        EXPECT_EQ(run.exit_code, 1) << c.command_line;
        EXPECT_EQ(run.output, c.output) << c.command_line;
    }
}

// Well-formed logins and uploads return from Show with the command passed to the view model; a
// repeated flag keeps its last value and extra trailing words are ignored.
TEST_F(CommandViewParsingTest, HandsLoginsAndUploadsToTheViewModel) {
    const std::string zip = File("build.zip");
    const std::string apk = File("game.apk");
    // Only the exact words "HTTP" and "SLICE" pick a protocol; any other word, such as "http", or
    // none at all, prints the default note and sends protocol 0.
    const std::string http_note = "\nUse the HTTP protocol.\n";
    const std::string slice_note = "\nUse the SLICE  protocol.\n";
    const std::string default_note = "\nNo protocol is used, SLICE protocol is used by default..\n";
    const struct {
        std::string command_line;
        std::string before_command;  // what the view prints before it hands the command over
        std::string command;
    } cases[] = {
        {"orsinel login -u dev@orsinel.io -p secret ", kParsed,
         "@command=0 username=dev@orsinel.io password=secret"},
        {"orsinel login -p x -u a -p y ",
         kParsed + Status("[error]Please enter username before password "),
         "@command=0 username=a password=y"},
        {"orsinel login -u a -u b -p c d e ", kParsed, "@command=0 username=b password=c"},
        {"orsinel upload-pc-build -a 7 -d " + zip + " HTTP ", kParsed + http_note,
         "@command=1 app_id=7 upload_path=" + zip +
             " upload_target_platform=2 transfer_protocol=1"},
        {"orsinel upload-pc-build -a 7 -d " + zip + " SLICE ", kParsed + slice_note,
         "@command=1 app_id=7 upload_path=" + zip +
             " upload_target_platform=2 transfer_protocol=0"},
        {"orsinel upload-pc-build -a 7 -d " + zip + " http ", kParsed + default_note,
         "@command=1 app_id=7 upload_path=" + zip +
             " upload_target_platform=2 transfer_protocol=0"},
        {"orsinel upload-apk-build -a 7 -d " + apk + " ", kParsed + default_note,
         "@command=1 app_id=7 upload_path=" + apk +
             " upload_target_platform=3 transfer_protocol=0"},
        // Token 6 is "-d" here: the protocol word after the path is not read.
        {"orsinel upload-apk-build -a 1 -a 2 -d " + apk + " HTTP ", kParsed + default_note,
         "@command=1 app_id=2 upload_path=" + apk +
             " upload_target_platform=3 transfer_protocol=0"},
        // Only the first doubled slash is repaired.
        {"orsinel upload-pc-build -a 7 -d " + folder.string() + "//dir//build.zip ",
         kParsed + default_note,
         "@command=1 app_id=7 upload_path=" + folder.string() +
             "/dir//build.zip upload_target_platform=2 transfer_protocol=0"},
    };
    for (const auto& c : cases) {
        const auto run = RunInFork([&] {
            ShowCommandLine(c.command_line);
            // The spinner draws its first frame before its first pause, so once joined it has
            // drawn it.
            brinde::StopLoading();
        });
        EXPECT_EQ(run.exit_code, 99) << c.command_line;
        // An upload starts the spinner before the command goes over, a login after it; the
        // spinner's thread draws its frame at a moment of its own.
        const bool upload = c.command.rfind("@command=1", 0) == 0;
        // An upload prints the third dotted loading line before its spinner starts, so the output
        // is fixed up to there; a login prints the recorded command first, and the spinner's frame
        // may land anywhere after.
        const std::string expected_start =
            c.before_command + (upload ? Status("Loading command...") : "\n" + c.command + "\n");
        EXPECT_EQ(run.output.substr(0, expected_start.size()), expected_start) << c.command_line;
        EXPECT_THAT(run.output, ::testing::HasSubstr("\n" + c.command + "\n")) << c.command_line;
        // The spinner's first frame has one dot after its text.
        const std::string frame =
            "\r" + std::string(74, ' ') + "\r" +
            (upload ? "Calculating file and getting upload address." : "Logging in.");
        EXPECT_THAT(run.output, ::testing::HasSubstr(frame)) << c.command_line;
    }
}

// A view bound to a plain view model whose result properties a test sets.
class CommandViewPrinterTest : public ::testing::Test {
  protected:
    // In a fork, binds a CommandView to a plain ViewModel, starts it, and sets one result property
    // so the view's printer for that property runs.
    static test_support::ProcessRun SetResult(std::int32_t property, const Variant* value) {
        return RunInFork([&] {
            auto view = std::make_shared<CommandView>();
            auto view_model = std::make_shared<framework::ViewModel>();
            view->SetViewModel(view_model);
            view_model->Start(view.get());
            if (value != nullptr) {
                view_model->SetProperty(property, *value, true);
                return;
            }
            // A binding never sees a null first value, so the printers are called directly.
            if (property == brinde::kLoginResultProperty) view->OnLoginResultChanged(nullptr);
            if (property == brinde::kUploadUrlResultProperty) {
                view->OnUploadUrlResultChanged(nullptr);
            }
            if (property == brinde::kUploadResultProperty) view->OnUploadResultChanged(nullptr);
        });
    }
};

// Builds an object Variant from name and value pairs, assigned in the order given.
Variant Result(std::initializer_list<std::pair<const char*, Variant>> members) {
    Variant value(Variant::Object);
    for (const auto& member : members) value[member.first] = member.second;
    return value;
}

// Each result printer picks its message and exit status from err_code, err_info and build_code:
// login success exits 0 and reprints the usage text, upload-address success lets the body return,
// and an upload with code 0 but no build_code still exits 1.
TEST_F(CommandViewPrinterTest, PrintsOutcomesWithTheirExitStatus) {
    const Variant empty(Variant::Object);
    const Variant ok = Result({{"err_code", Variant(0)}});
    const Variant refused = Result(
        {{"err_code", Variant(400)}, {"err_info", Variant("Incorrect username or password ")}});
    const Variant info_only = Result({{"err_info", Variant("no code")}});
    const Variant uploaded = Result(
        {{"err_code", Variant(0)}, {"err_info", Variant("")}, {"build_code", Variant("B-77")}});
    const Variant failed = Result({{"err_code", Variant(999)},
                                   {"err_info", Variant("Unauthorized")},
                                   {"build_code", Variant("B")}});
    // Failure detail printed for the refused result by both the login and the upload-address
    // printers.
    const std::string stored_failure =
        "\nerrcode:400\n\nerr_info:Incorrect username or password \n";
    constexpr std::int32_t kLogin = brinde::kLoginResultProperty;
    constexpr std::int32_t kUploadUrl = brinde::kUploadUrlResultProperty;
    constexpr std::int32_t kUpload = brinde::kUploadResultProperty;
    const struct {
        std::int32_t property;
        const Variant* value;
        int exit_code;
        std::string output;
    } cases[] = {
        {kLogin, nullptr, 1, Status("Login failed .")},
        {kLogin, &ok, 0,
         std::string("\nlogin sucess!!!Please continue with other commands.\n") +
             brinde::kUsageText},
        {kLogin, &refused, 1, Status("Login failed.") + stored_failure},
        {kLogin, &info_only, 1, Status("Login failed.") + "\nerr_info:no code\n"},
        {kUploadUrl, nullptr, 1, Status("Failed to get upload path.")},
        {kUploadUrl, &refused, 1, Status("Failed to get upload path.") + stored_failure},
        {kUploadUrl, &empty, 1, Status("Failed to get upload path.")},
        {kUploadUrl, &ok, 99, Status("Get the upload address successfully.")},
        {kUpload, nullptr, 1, Status("Failed to upload file .")},
        {kUpload, &uploaded, 0, Status("Uploaded successfully!!!!!") + "\nbuild id :\n\nB-77\n"},
        {kUpload, &ok, 1,
         Status("Uploaded successfully!!!!!") + "\nbuild id :\n\n[error] not find your buildid\n"},
        {kUpload, &failed, 1,
         Status("Failed to upload file.") + "\nerrcode:999\n\nerr_info:Unauthorized\n"},
    };
    for (const auto& c : cases) {
        const auto run = SetResult(c.property, c.value);
        EXPECT_EQ(run.exit_code, c.exit_code) << "property " << c.property << ": " << run.output;
        EXPECT_EQ(run.output, c.output) << "property " << c.property;
    }
}

// With the spinner running, setting the login result must stop it before printing, so the output
// is one frame and then the success text, with nothing between.
TEST_F(CommandViewPrinterTest, StopsTheSpinnerBeforePrinting) {
    const auto run = RunInFork([] {
        auto view = std::make_shared<CommandView>();
        auto view_model = std::make_shared<framework::ViewModel>();
        view->SetViewModel(view_model);
        view_model->Start(view.get());
        view->StartLoading("Logging in");
        view_model->SetProperty(brinde::kLoginResultProperty, Result({{"err_code", Variant(0)}}),
                                true);
    });
    EXPECT_EQ(run.exit_code, 0);
    const std::string frame = "\r" + std::string(74, ' ') + "\rLogging in.";
    EXPECT_EQ(run.output.substr(0, frame.size()), frame);
    EXPECT_EQ(run.output.substr(frame.size(), 6), "\nlogin");
}

}  // namespace
