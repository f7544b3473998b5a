#pragma once

#include <string>
#include <vector>

namespace platform {

// One program to start: the program's path, then its arguments, each passed as it stands.
// No shell sees them, so no character of a file name can change what runs. Every program runs
// with the environment PATH=/usr/bin:/bin and LC_ALL=C, and nothing else, and with every signal
// at its default action and none blocked, whatever this process ignores or blocks.
using ArgumentVector = std::vector<std::string>;

// Runs the programs as a pipeline: the first reads /dev/null, each one's standard output feeds
// the next one's standard input, and the last one's standard output together with every
// program's standard error is collected and returned once all have ended. The output is read in
// pieces of at most 40959 bytes, each kept up to its first zero byte. Empty when the pipeline is
// empty or a program cannot start.
std::string RunCommandCapture(const std::vector<ArgumentVector>& pipeline);

// How a program ended: exactly one of the three is set.
struct ProgramEnd {
    int exit_status = -1;  // when it exited
    int signal = 0;        // the signal that ended it
    int start_error = 0;   // the errno that kept it from starting (or from being waited for)
};

// Runs one program in the folder open as `working_folder` (ours when -1), with standard input
// from /dev/null, standard output discarded and standard error on ours; waits for it.
ProgramEnd RunDiscardingOutput(const ArgumentVector& program, int working_folder = -1);

}  // namespace platform
