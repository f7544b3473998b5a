// Stand-in for the process's spinner, linked in place of cli_app/mvc/process_spinner.cpp: it
// defines what the view calls of that file, so neither that object nor the spinner's own is
// pulled from the archive. The real one turns for a second before it notices the stop flag;
// here a start is only counted.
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

void StartLoadingThread(std::string) {
    ++spinner_starts;
}

void StopLoading() {}

}  // namespace brinde
