// The process's one spinner, apart from the spinner itself and from the view, so that a build
// can link a stand-in for it.
#include "cli_app/mvc/loading_spinner.h"

#include <utility>

namespace brinde {

LoadingSpinner& ProcessSpinner() {
    static LoadingSpinner* const spinner = new LoadingSpinner(framework::ConsoleWriter::Standard());
    return *spinner;
}

void StartLoadingThread(std::string message) {
    ProcessSpinner().Start(std::move(message));
}

void StopLoading() {
    ProcessSpinner().Stop();
}

}  // namespace brinde
