// Stand-ins for the process runner, linked in place of the platform's: the tools' output is
// the fuzzer's text, and the extraction "unzips" a package holding one signature block.
#include "tests/fuzz/stub_tools.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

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

// The extraction: the target folder follows "-d".
int RunDiscardingOutput(const ArgumentVector& program, int) {
    for (std::size_t i = 0; i + 1 < program.size(); ++i) {
        if (program[i] != "-d") continue;
        const std::filesystem::path meta_inf = std::filesystem::path(program[i + 1]) / "META-INF";
        std::error_code error;
        std::filesystem::create_directories(meta_inf, error);
        std::ofstream(meta_inf / "CERT.RSA", std::ios::binary) << "signature block";
        return error ? 2 : 0;
    }
    return 2;
}

}  // namespace platform
