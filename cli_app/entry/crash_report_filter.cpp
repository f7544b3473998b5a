/*
 * Builds the crash report when a fault handler calls the filter. Both files are named after the
 * local time: a minidump goes to the .dmp file, then the exception code, address, flags and walked
 * call stack go as text to the .txt file. Stack frames are fixed-size character records filled
 * through CopyTruncated, so a lookup longer than a field is cut short and every field stays
 * terminated. InstallCrashReportFilter registers the filter with the platform's fault handlers.
 */
#include "cli_app/entry/crash_report_filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/crash/minidump_writer.h"
#include "platform/crash/stack_walker.h"
#include "platform/descriptor_io.h"
#include "platform/file_system.h"
#include "platform/user_folders.h"

namespace brinde {
namespace {

// Returned on every path of CrashReportFilter, including when the text file cannot be opened.
constexpr int32_t kExecuteHandler = 1;
constexpr char kNotAvailable[] = "N/A";

template <size_t N>
void CopyInto(char (&field)[N], const std::string& text) {
    CopyTruncated(field, N, text.c_str());
}

// The time parts are joined by "_" without zero padding, so hour 9 and minute 5 end the name in
// "_9_5". The year still fits the uint16_t that NumberToString takes.
std::string ReportBasePath() {
    std::string base = GetLocalAppDataShortPath() + "/Zervik/Log";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct instead of a shared static one.
    localtime_r(&now, &local);
    const int parts[] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec};
    base += "Brinde_stacktrace_";
    for (size_t i = 0; i < std::size(parts); ++i) {
        if (i > 0) base += "_";
        base += NumberToString(static_cast<uint16_t>(parts[i]));
    }
    return base;
}

// Every field starts as "N/A", so a lookup that finds nothing leaves that text in place.
StackFrameInfo UnresolvedFrame() {
    StackFrameInfo frame;
    CopyInto(frame.module, kNotAvailable);
    CopyInto(frame.function, kNotAvailable);
    CopyInto(frame.file, kNotAvailable);
    CopyInto(frame.line, kNotAvailable);
    return frame;
}

void WriteCallStack(std::ostream& text, const std::vector<StackFrameInfo>& frames) {
    text << "CallStack: \n";
    for (const StackFrameInfo& frame : frames) {
        text << frame.function << "() : [" << frame.module << "] (File: " << frame.file << " @Line "
             << frame.line << ")\n";
    }
}

}  // namespace

void InstallCrashReportFilter() {
    platform::crash::InstallFaultHandlers(&CrashReportFilter);
}

int32_t CrashReportFilter(const platform::crash::ExceptionPointers& pointers) {
    const ExceptionSummary summary = FormatExceptionRecord(*pointers.record);
    const std::string base = ReportBasePath();
    // The dump is written before the text file is opened, so a text file that fails to open still
    // leaves the dump behind.
    WriteMiniDump(base + ".dmp", pointers);

    std::ofstream text(base + ".txt", std::ios::out | std::ios::trunc);
    if (!text.is_open()) {
        // Straight to the descriptor, not through the console writer or stdio: the fault may
        // have struck while this thread held their locks, and taking one again would hang.
        static constexpr char kOpenFailed[] = "dump open file fail!\n";
        platform::WriteAll(STDOUT_FILENO, kOpenFailed, sizeof kOpenFailed - 1);
        return kExecuteHandler;
    }
    text << "Paxtel: Ormsby\n"
         << "ErrorCode: " << summary.error_code << "\n"
         << "Address: " << summary.address << "\n"
         << "Flags: " << summary.flags << "\n";
    // On disk before the walk, which is where a damaged process is most likely to stall.
    text.flush();
    WriteCallStack(text, CollectCallStack(*pointers.context));
    return kExecuteHandler;
}

ExceptionSummary FormatExceptionRecord(const platform::crash::ExceptionRecord& record) {
    ExceptionSummary summary{};
    // %08X gives eight upper-case hex digits, e.g. code 0x1F gives "0000001F". The address is cut
    // to its low 32 bits, so 0x7FFF12345678 prints "12345678".
    std::snprintf(summary.error_code, sizeof summary.error_code, "%08X", record.code);
    std::snprintf(summary.address, sizeof summary.address, "%08X",
                  static_cast<uint32_t>(record.address));
    std::snprintf(summary.flags, sizeof summary.flags, "%08X", record.flags);
    return summary;
}

void WriteMiniDump(const std::string& path, const platform::crash::ExceptionPointers& pointers) {
    // The dump holds stack memory, which may hold secrets: owner only.
    const platform::UniqueFd file(
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // When the dump cannot be opened, no dump is written and the filter goes on to the text
    // report.
    if (!file) return;
    // The mode given to open applies only to a newly created file. An existing file kept by
    // O_TRUNC keeps its old mode, so fchmod sets 0600 in both cases.
    fchmod(file.Get(), 0600);
    platform::crash::WriteMinidump(file.Get(), pointers);
}

std::vector<StackFrameInfo> CollectCallStack(const platform::crash::ThreadContext& context) {
    // The symbol session is held for the whole walk, since every frame is resolved through it.
    const platform::crash::SymbolSession symbols;
    platform::crash::StackWalk walk(context);
    std::vector<StackFrameInfo> frames;
    // The walk ends when Next yields no address; frames are appended in the order Next gives them.
    while (const std::optional<uint64_t> address = walk.Next()) {
        StackFrameInfo frame = UnresolvedFrame();
        if (const auto function = symbols.FunctionName(*address)) {
            CopyInto(frame.function, *function);
        }
        if (const auto source = symbols.LineOf(*address)) {
            CopyInto(frame.file, source->file);
            CopyInto(frame.line, std::to_string(source->line));
        }
        if (const auto module = symbols.ModuleName(*address)) CopyInto(frame.module, *module);
        frames.push_back(frame);
    }
    return frames;
}

std::string GetLocalAppDataShortPath() {
    return platform::LocalAppDataFolder();
}

void CopyTruncated(char* destination, size_t capacity, const char* source) {
    if (capacity == 0) return;
    // With capacity 4, "N/A" copies all 3 characters plus the terminator, while "module.so"
    // becomes "mod".
    const size_t length = std::min(std::strlen(source), capacity - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

std::string NumberToString(uint16_t number) {
    return std::to_string(number);
}

}  // namespace brinde
