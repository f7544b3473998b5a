// Stand-ins for the process runner, linked in place of the platform's: the tools' output is
// the fuzzer's text, and the extraction "unzips" a package holding one signature block.
#include "tests/fuzz/stub_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/file_system.h"
#include "platform/process_runner.h"

namespace fuzz {
namespace {
std::string tool_output;
}  // namespace

void SetToolOutput(std::string output) {
    tool_output = std::move(output);
}

}  // namespace fuzz

namespace platform {

std::string RunCommandCapture(const std::vector<ArgumentVector>&) {
    return fuzz::tool_output;
}

// The extraction, into the folder it starts in.
ProgramEnd RunDiscardingOutput(const ArgumentVector&, int working_folder) {
    static constexpr char kBlock[] = "signature block";
    ::mkdirat(working_folder, "META-INF", 0700);
    const UniqueFd block(::openat(working_folder, "META-INF/CERT.RSA",
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const bool written = block && ::write(block.Get(), kBlock, sizeof kBlock - 1) > 0;
    return ProgramEnd{written ? 0 : 2, 0, 0};
}

}  // namespace platform
