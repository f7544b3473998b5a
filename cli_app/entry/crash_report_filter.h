#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crash/fault_handlers.h"

namespace brinde {

struct ExceptionSummary {
    char error_code[32];
    char address[32];
    char flags[32];
};

struct StackFrameInfo {
    char module[1024];
    char function[1024];
    char file[1024];
    char line[1024];
};

// Makes CrashReportFilter the process's last word on a fault or on a C++ exception that
// escapes on the calling thread, which must be the main thread.
void InstallCrashReportFilter();

// Writes "<local app data>/Zervik/LogBrinde_stacktrace_<y>_<m>_<d>_<h>_<min>_<s>.dmp" and
// ".txt"; creates no folder. Always 1: the process is then ended as the system ends it.
int32_t CrashReportFilter(const platform::crash::ExceptionPointers& pointers);

ExceptionSummary FormatExceptionRecord(const platform::crash::ExceptionRecord& record);
void WriteMiniDump(const std::string& path, const platform::crash::ExceptionPointers& pointers);
// Innermost frame first; a field that no lookup fills reads "N/A".
std::vector<StackFrameInfo> CollectCallStack(const platform::crash::ThreadContext& context);
std::string GetLocalAppDataShortPath();
// Copies at most capacity - 1 characters and always terminates; capacity 0 writes nothing.
void CopyTruncated(char* destination, size_t capacity, const char* source);
std::string NumberToString(uint16_t number);

}  // namespace brinde
