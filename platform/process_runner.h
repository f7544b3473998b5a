#pragma once

#include <string>
#include <vector>

namespace platform {

// One program to start: the program's path, then its arguments, each passed as it stands.
// No shell sees them, so no character of a file name can change what runs. Every program runs
// with the environment PATH=/usr/bin:/bin and LC_ALL=C, and nothing else.
using ArgumentVector = std::vector<std::string>;

// Runs the programs as a pipeline: the first reads /dev/null, each one's standard output feeds
// the next one's standard input, and the last one's standard output together with every
// program's standard error is collected and returned once all have ended. The output is read in
// pieces of at most 40959 bytes, each kept up to its first zero byte. Empty when the pipeline is
// empty or a program cannot start.
std::string RunCommandCapture(const std::vector<ArgumentVector>& pipeline);

// Runs one program with standard input from the descriptor `input` (/dev/null when -1), standard
// output discarded and standard error on ours; waits for it. Its exit status, or -1 when it
// cannot start or is killed.
int RunDiscardingOutput(const ArgumentVector& program, int input = -1);

}  // namespace platform
