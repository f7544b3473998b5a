// Runs a small tool that installs the crash report filter and faults on demand, then reads
// what the filter left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// True for address or thread sanitizer builds, whose runtimes own the fault signals, so SetUp
// skips every report test.
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Compilers without the GCC-style macros report sanitizers through __has_feature instead.
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Splits on newlines: a trailing newline adds no empty last line, and a last line without one is
// still kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs a program with only the given environment and no input.
test_support::ProcessRun RunProcess(const std::vector<std::string>& args,
                                    const std::vector<std::string>& environment,
                                    std::chrono::seconds timeout) {
    test_support::ProcessOptions options;
    options.environment = environment;
    options.inherit_environment = false;
    return test_support::RunProgram(args, timeout, options);
}

// Gives the 1-based number of the first source line holding the marker for mode, the line a report
// must point to. It gives -1 when no line matches, so the upper-bound line check then fails.
int MarkerLine(const std::string& mode) {
    const std::vector<std::string> lines = Lines(ReadFile(CRASH_FAULT_TOOL_SOURCE));
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("// fault-line: " + mode) != std::string::npos) {
            return static_cast<int>(i + 1);
        }
    }
    return -1;
}

struct Frame {
    std::string function, module, file, line;
};

// Splits a frame line "function() : [module] (File: path @Line n)" into four fields; "N/A() :
// [N/A] (File: N/A @Line N/A)" gives N/A for each field. A line of any other shape gives nullopt.
std::optional<Frame> ParseFrame(const std::string& text) {
    static const std::regex form(R"(^(.*)\(\) : \[(.*)\] \(File: (.*) @Line (.*)\)$)");
    std::smatch match;
    if (!std::regex_match(text, match, form)) return std::nullopt;
    return Frame{match[1], match[2], match[3], match[4]};
}

struct Reports {
    fs::path dump;
    fs::path text;
};

// Each test gets a fresh temporary root holding home, run and data folders. The child sees only
// the variables that point there, so its reports land in a folder this test owns.
class CrashReportRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kSanitizerBuild) GTEST_SKIP() << "the sanitizer owns the fault signals";
        root_ = folder_.Path();
        data_ = root_ / "data";
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        // The report folder is made ahead of the run; the missing-folder test shows the filter
        // never creates it.
        fs::create_directories(ReportFolder());
    }
    fs::path ReportFolder() const { return data_ / "Zervik"; }

    std::vector<std::string> Environment() const {
        return {"HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + data_.string(),
                "XDG_RUNTIME_DIR=" + (root_ / "run").string(), "PATH=/usr/bin:/bin",
                "LANG=C.UTF-8"};
    }

    // Wall-clock seconds taken before and after the run bracket the time stamp written into the
    // report names.
    test_support::ProcessRun RunTool(const std::string& mode) {
        before_ = std::time(nullptr);
        test_support::ProcessRun result =
            RunProcess({CRASH_FAULT_TOOL, mode}, Environment(), std::chrono::seconds(60));
        after_ = std::time(nullptr);
        return result;
    }

    // Exactly one dump and one text, named after the local time of the fault.
    Reports FindReports() {
        // The six groups are year, month, day, hour, minute and second, then the extension.
        static const std::regex name(
            R"(LogBrinde_stacktrace_(\d+)_(\d+)_(\d+)_(\d+)_(\d+)_(\d+)\.(dmp|txt))");
        Reports reports;
        for (const auto& entry : fs::directory_iterator(ReportFolder())) {
            const std::string file = entry.path().filename().string();
            std::smatch m;
            if (!std::regex_match(file, m, name)) {
                ADD_FAILURE() << "unexpected file " << file;
                continue;
            }
            // Rejects zero padding: "7" and a lone "0" pass, "07" fails.
            for (int i = 1; i <= 6; ++i) {
                EXPECT_TRUE(m[i].str() == "0" || m[i].str()[0] != '0') << "padded: " << file;
            }
            std::tm local{};
            local.tm_year = std::stoi(m[1]) - 1900;
            local.tm_mon = std::stoi(m[2]) - 1;
            local.tm_mday = std::stoi(m[3]);
            local.tm_hour = std::stoi(m[4]);
            local.tm_min = std::stoi(m[5]);
            local.tm_sec = std::stoi(m[6]);
            // With tm_isdst at -1, mktime decides daylight saving itself, so the local stamp
            // converts back to its epoch second.
            local.tm_isdst = -1;
            const std::time_t stamp = std::mktime(&local);
            // At one-second resolution, the stamp must fall within [before_, after_].
            EXPECT_GE(stamp, before_) << file;
            EXPECT_LE(stamp, after_) << file;
            (m[7] == "dmp" ? reports.dump : reports.text) = entry.path();
        }
        EXPECT_FALSE(reports.dump.empty());
        EXPECT_FALSE(reports.text.empty());
        // Matching stems mean the dump and the text carry the same time stamp.
        EXPECT_EQ(reports.dump.stem(), reports.text.stem());
        return reports;
    }

    // Checks the five header lines: the fixed first line, the error code, an eight-digit
    // upper-case hex address, the flags and the CallStack label. Every later line is parsed as a
    // frame. With fewer than six lines it returns empty, which callers assert against.
    std::vector<Frame> CallStackOf(const fs::path& text, const std::string& error_code,
                                   const std::string& flags) {
        const std::vector<std::string> lines = Lines(ReadFile(text));
        EXPECT_GE(lines.size(), 6u);
        if (lines.size() < 6) return {};
        EXPECT_EQ(lines[0], "Paxtel: Ormsby");
        EXPECT_EQ(lines[1], "ErrorCode: " + error_code);
        EXPECT_TRUE(std::regex_match(lines[2], std::regex("Address: [0-9A-F]{8}"))) << lines[2];
        EXPECT_EQ(lines[3], "Flags: " + flags);
        EXPECT_EQ(lines[4], "CallStack: ");
        std::vector<Frame> frames;
        for (size_t i = 5; i < lines.size(); ++i) {
            const std::optional<Frame> frame = ParseFrame(lines[i]);
            EXPECT_TRUE(frame) << "malformed frame line: " << lines[i];
            if (frame) frames.push_back(*frame);
        }
        return frames;
    }

    test_support::TempFolder folder_{"crash_report_test"};
    fs::path root_, data_;
    std::time_t before_ = 0, after_ = 0;
};

// A run that hit the timeout never counts, whatever its signal field holds.
bool EndedBySignal(const test_support::ProcessRun& result, int signal) {
    return !result.timed_out && result.signal == signal;
}

// How a run ended, for failure messages.
std::string EndOf(const test_support::ProcessRun& result) {
    return result.timed_out ? "still running"
                            : "exit " + std::to_string(result.exit_code) + ", signal " +
                                  std::to_string(result.signal);
}

struct FaultCase {
    const char* mode;
    int signal;
    const char* error_code;
    const char* flags;
    // Function name as a frame shows it, without its parameter list.
    const char* function;
    // The faulting function is the innermost frame (a signal at the faulting instruction),
    // rather than somewhere below the runtime's own frames.
    bool innermost;
    // Lines after the marked one where the fault may also lie.
    int line_span = 0;
};

// Lets gtest name a failing case by its mode rather than dumping the struct's bytes.
void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.mode;
}

class FaultReport : public CrashReportRun, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultReport, EndsByTheFaultAndNamesTheFaultingFunctionFileAndLine) {
    const FaultCase& fault = GetParam();
    const test_support::ProcessRun result = RunTool(fault.mode);
    ASSERT_TRUE(EndedBySignal(result, fault.signal)) << EndOf(result) << "\n" << result.errors;
    const Reports reports = FindReports();
    ASSERT_FALSE(reports.text.empty());
    EXPECT_EQ(ReadFile(reports.dump).substr(0, 4), "MDMP");

    const std::vector<Frame> frames = CallStackOf(reports.text, fault.error_code, fault.flags);
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.size(), 512u);
    // Walks out from the innermost frame to the first frame that names the expected function.
    size_t at = 0;
    while (at < frames.size() && frames[at].function != fault.function) ++at;
    ASSERT_LT(at, frames.size()) << "no frame of " << fault.function;
    if (fault.innermost) {
        EXPECT_EQ(at, 0u);
    }
    EXPECT_EQ(frames[at].module, "crash_fault_tool");
    EXPECT_EQ(fs::path(frames[at].file).filename(), "crash_fault_tool.cpp");
    const int line = std::stoi(frames[at].line);
    // The reported line must lie in [marker, marker + line_span]; the overflow cases allow 4 lines
    // because any instruction in the recursion that touches the stack may fault.
    EXPECT_GE(line, MarkerLine(fault.mode));
    EXPECT_LE(line, MarkerLine(fault.mode) + fault.line_span);
    // A report that opened its file fine prints nothing about failing to open it.
    EXPECT_EQ(result.output.find("dump open file fail!"), std::string::npos);
}

TEST_P(FaultReport, DumpLoadsInLldbAtTheFaultingFunction) {
    const FaultCase& fault = GetParam();
    ASSERT_TRUE(EndedBySignal(RunTool(fault.mode), fault.signal));
    const Reports reports = FindReports();
    ASSERT_FALSE(reports.dump.empty());
    // Opens the dump as a core in lldb with no init file, so the backtrace comes from the dump
    // itself rather than from the text report.
    const test_support::ProcessRun lldb = RunProcess(
        {"lldb", "--no-lldbinit", "-c", reports.dump.string(), "--batch", "-o", "thread backtrace"},
        Environment(), std::chrono::seconds(60));
    ASSERT_FALSE(lldb.timed_out);
    // "frame #N: 0x... crash_fault_tool`fault::F() at crash_fault_tool.cpp:LINE:COLUMN"
    const std::regex frame_line(
        R"(frame #(\d+): .*crash_fault_tool`([^(]*)\(.* at crash_fault_tool\.cpp:(\d+))");
    std::optional<std::pair<int, int>> found;  // frame number, line
    for (const std::string& line : Lines(lldb.output)) {
        std::smatch match;
        // Group 2 stops at the first "(", leaving the function name without parameters to compare
        // with fault.function; the first matching frame wins.
        if (std::regex_search(line, match, frame_line) && match[2] == fault.function) {
            found = {std::stoi(match[1]), std::stoi(match[3])};
            break;
        }
    }
    ASSERT_TRUE(found) << lldb.output << lldb.errors;
    if (fault.innermost) {
        EXPECT_EQ(found->first, 0) << lldb.output;
    }
    EXPECT_GE(found->second, MarkerLine(fault.mode)) << lldb.output;
    EXPECT_LE(found->second, MarkerLine(fault.mode) + fault.line_span) << lldb.output;
}

// The two SIGABRT cases are not innermost, and they alone carry flags 00000001; the four
// signal-at-instruction cases report flags 00000000.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultReport,
    ::testing::Values(
        FaultCase{"null-write", SIGSEGV, "C0000005", "00000000", "fault::WriteThroughNull", true},
        FaultCase{"divide-zero", SIGFPE, "C0000094", "00000000", "fault::DivideByZero", true},
        FaultCase{"stack-overflow", SIGSEGV, "C0000005", "00000000", "fault::Recurse", true, 4},
        FaultCase{"worker-stack-overflow", SIGSEGV, "C0000005", "00000000",
                  "fault::RecurseOnWorker", true, 4},
        FaultCase{"main-exception", SIGABRT, "E06D7363", "00000001", "fault::ThrowOnMainThread",
                  false},
        FaultCase{"abort", SIGABRT, "C0000409", "00000001", "fault::AbortNow", false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        // Test names allow no "-", so "null-write" becomes "null_write".
        std::string name = info.param.mode;
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        return name;
    });

// An exception escaping a worker thread still aborts, with its message on standard error, yet the
// filter must leave the report folder empty.
TEST_F(CrashReportRun, ExceptionOnAWorkerThreadEndsTheProcessWithoutAReport) {
    const test_support::ProcessRun result = RunTool("worker-exception");
    ASSERT_TRUE(EndedBySignal(result, SIGABRT)) << EndOf(result);
    EXPECT_NE(result.errors.find("worker thread"), std::string::npos) << result.errors;
    EXPECT_TRUE(fs::is_empty(ReportFolder()));
}

TEST_F(CrashReportRun, AddressShowsOnlyTheLowHalfOfAnInstructionPointerAbove4GiB) {
    ASSERT_TRUE(EndedBySignal(RunTool("jump-high"), SIGSEGV));
    const std::vector<std::string> lines = Lines(ReadFile(FindReports().text));
    ASSERT_GE(lines.size(), 6u);
    // The jump target 0x100000001234 shows only its low 32 bits, 00001234.
    EXPECT_EQ(lines[2], "Address: 00001234");
    // Nothing is loaded at that address, so no lookup can name the frame.
    EXPECT_EQ(lines[5], "N/A() : [N/A] (File: N/A @Line N/A)");
}

TEST_F(CrashReportRun, FunctionNameLongerThanItsFieldIsCutTo1023Characters) {
    ASSERT_TRUE(EndedBySignal(RunTool("long-name"), SIGSEGV));
    // Nest<24> wraps int in 24 layers of a long template name, so the demangled name outgrows its
    // field; what is kept must still begin with the function.
    const std::vector<Frame> frames = CallStackOf(FindReports().text, "C0000005", "00000000");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].function.size(), 1023u);
    EXPECT_EQ(frames[0].function.rfind("void fault::FaultInLongName<", 0), 0u)
        << frames[0].function;
    EXPECT_EQ(frames[0].module, "crash_fault_tool");
}

TEST_F(CrashReportRun, FrameInAStrippedModuleShowsOnlyItsModule) {
    ASSERT_TRUE(EndedBySignal(RunTool("stripped-module"), SIGSEGV));
    const std::vector<std::string> lines = Lines(ReadFile(FindReports().text));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[5], "N/A() : [libcrash_stripped_module.so] (File: N/A @Line N/A)");
}

TEST_F(CrashReportRun, MissingReportFolderPrintsDumpOpenFileFailAndCreatesNothing) {
    // With the report folder gone, the filter must print its failure line to standard output and
    // create nothing under data.
    fs::remove(ReportFolder());
    const test_support::ProcessRun result = RunTool("null-write");
    ASSERT_TRUE(EndedBySignal(result, SIGSEGV));
    EXPECT_EQ(result.output, "dump open file fail!\n");
    EXPECT_FALSE(fs::exists(ReportFolder()));
    EXPECT_TRUE(fs::is_empty(data_));
}

TEST_F(CrashReportRun, StalledReportIsCutShortAndTheProcessStillEndsByItsFault) {
    // The tool holds the loader's module-list lock for good; ending by SIGSEGV within the
    // 60-second limit shows the report step was cut short.
    const test_support::ProcessRun result = RunTool("hang");
    EXPECT_TRUE(EndedBySignal(result, SIGSEGV)) << EndOf(result);
}

}  // namespace
