// Stand-in for the console spinner, linked in place of cli_app/mvc/loading_spinner.cpp (it
// defines every symbol of that file, so the archive's object is never pulled in). The real one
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

std::atomic<bool> LoadingStop{false};
const std::string LoadingFrames[5] = {".", "..", "...", "....", "....."};
std::unique_ptr<std::thread> LoadingThread;

void StartLoadingThread(std::string) {
    LoadingStop = false;
    ++spinner_starts;
}

void StopLoading() {
    LoadingStop = true;
}

void LoadingThreadMain(std::string) {}

}  // namespace brinde
