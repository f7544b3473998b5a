// Stand-in for the console spinner, linked in place of cli_app/mvc/loading_spinner.cpp (it
// defines every symbol of that file, so the archive's object is never pulled in; the process's
// spinner in process_spinner.cpp then drives this one). The real one
// turns for a second before it notices the stop flag; here a start is only counted.
#include "tests/fuzz/stub_spinner.h"

#include "cli_app/mvc/loading_spinner.h"

namespace {
int spinner_starts = 0;
}  // namespace

namespace fuzz {

int SpinnerStarts() {
    return spinner_starts;
}

void ResetSpinner() {
    spinner_starts = 0;
}

}  // namespace fuzz

namespace brinde {

const char* const LoadingFrames[5] = {".", "..", "...", "....", "....."};

LoadingSpinner::LoadingSpinner(framework::ConsoleWriter& console) : console(console) {}

LoadingSpinner::~LoadingSpinner() = default;

void LoadingSpinner::Start(std::string) {
    loading_stop = false;
    ++spinner_starts;
}

void LoadingSpinner::Stop() {
    loading_stop = true;
}

void LoadingSpinner::LoadingThreadMain(std::string) {}

}  // namespace brinde
