/*
 * Helpers for end-to-end tests that start the built orsinel executable and compare what it prints.
 * RunOrsinel puts the binary path in front of the given arguments and passes them to the shared
 * child-process runner. WithoutSpinner strips the animated spinner frames, whose number depends on
 * timing, so that the rest of the output can be matched exactly. Status and CommandParsed rebuild
 * the status lines the tool draws.
 */
#include "tests/e2e/orsinel_process.h"

#include <string>

namespace e2e {

std::string OrsinelPath() {
    return std::string(ORSINEL_BINARY_DIR) + "/cli_app/entry/orsinel";
}

ProcessRun RunOrsinel(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
    return RunOrsinel(arguments, test_support::ProcessOptions{}, limit);
}

ProcessRun RunOrsinel(const std::vector<std::string>& arguments,
                      const test_support::ProcessOptions& options, std::chrono::seconds limit) {
    std::vector<std::string> argv{OrsinelPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test_support::RunProgram(argv, limit, options);
}

std::string WithoutSpinner(const std::string& output, const std::string& message, int& frames) {
    constexpr std::size_t kMostDots = 5;
    const std::string head = "\r" + std::string(74, ' ') + "\r" + message;
    std::string kept;
    frames = 0;
    std::size_t from = 0;
    std::size_t at = output.find(head);
    while (at != std::string::npos) {
        const std::size_t dots_at = at + head.size();
        std::size_t dots = 0;
        while (dots < kMostDots && dots_at + dots < output.size() &&
               output[dots_at + dots] == '.') {
            ++dots;
        }
        // A head followed by no dot is not a frame, so it stays in the output and the search
        // resumes one byte later. Example: "\r", 74 blanks, "\rLogging in..x" gives dots 2, so
        // frames becomes 1 and only "x" is kept.
        if (dots == 0) {
            at = output.find(head, at + 1);
            continue;
        }
        kept.append(output, from, at - from);
        // A frame counts at most five dots, so a sixth dot stays in the kept text.
        from = dots_at + dots;
        ++frames;
        at = output.find(head, from);
    }
    return kept + output.substr(from);
}

std::string Status(const std::string& text) {
    return "\r" + std::string(77, ' ') + "\r" + text;
}

std::string CommandParsed() {
    return "Welcome orsinel\n" + Status("Loading command") + Status("Loading command.") +
           Status("Loading command..");
}

}  // namespace e2e
