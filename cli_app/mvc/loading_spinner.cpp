/*
 * Runs a loading animation on a thread of its own. Start clears the stop flag and launches the
 * thread, which draws a frame through the ConsoleWriter each second; Stop raises the flag and
 * joins the thread.
 */
#include "cli_app/mvc/loading_spinner.h"

#include <chrono>
#include <climits>
#include <system_error>
#include <utility>

namespace brinde {

const char* const LoadingFrames[5] = {".", "..", "...", "....", "....."};

LoadingSpinner::LoadingSpinner(framework::ConsoleWriter& console) : console(console) {}

LoadingSpinner::~LoadingSpinner() {
    Stop();
}

void LoadingSpinner::Start(std::string message) {
    // Cleared before the thread starts, or the flag left by an earlier Stop would end the new
    // thread after its first frame.
    loading_stop = false;
    try {
        loading_thread = std::make_unique<std::thread>(&LoadingSpinner::LoadingThreadMain, this,
                                                       std::move(message));
    } catch (const std::system_error&) {
        // Only a spinner: a process short of threads goes on without it.
    }
}

void LoadingSpinner::Stop() {
    if (!loading_thread) return;
    loading_stop = true;
    loading_thread->join();
    loading_thread.reset();
}

void LoadingSpinner::LoadingThreadMain(std::string message) {
    for (int frame = 0; frame < INT_MAX; ++frame) {
        console.PrintLoadingFrame(message, LoadingFrames[frame % 5]);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (loading_stop) break;
    }
}

}  // namespace brinde
