#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace e2e {

using test_support::ProcessRun;

// The orsinel executable of this build.
std::string OrsinelPath();

// Runs orsinel with the arguments after the program path.
ProcessRun RunOrsinel(const std::vector<std::string>& arguments,
                      std::chrono::seconds limit = std::chrono::seconds(120));
// The same with further environment entries ("NAME=value") or none inherited.
ProcessRun RunOrsinel(const std::vector<std::string>& arguments,
                      const test_support::ProcessOptions& options,
                      std::chrono::seconds limit = std::chrono::seconds(120));

// The output with every spinner frame of `message` ("\r", 74 blanks, "\r", message, one to
// five dots) removed; frames counts how many there were.
std::string WithoutSpinner(const std::string& output, const std::string& message, int& frames);

// What help prints after its status line.
inline constexpr char kUsage[] =
    "\n"
    "Usage: orsinel <command> [<args>]\n"
    "Commands:\n"
    "       login <-u username> <-p password>               |    Login command <-u> enter "
    "username <-p> enter password.\n"
    "       upload-pc-build <-a appid> <-d zipfilepath>     |    Upload to pc repository <-a> "
    "appid <-d> zip file path.\n"
    "       upload-apk-build <-a appid> <-d apkfilepath>    |    Upload to apk repository <-a> "
    "appid <-d> apk file path.\n"
    "       help                                            |    Show help info\n"
    "       version                                         |    Show version info\n";

// "\r", 77 blanks, "\r", text: a status line as the tool draws it.
std::string Status(const std::string& text);

// What a run prints while its command line is parsed: the banner and three status lines.
std::string CommandParsed();

}  // namespace e2e
