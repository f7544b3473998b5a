#include "cli_app/mvc/loading_spinner.h"

#include <chrono>
#include <climits>

#include "cli_app/mvc/console_text.h"

namespace brinde {

std::atomic<bool> LoadingStop{false};
const std::string LoadingFrames[5] = {".", "..", "...", "....", "....."};
std::unique_ptr<std::thread> LoadingThread;

namespace {
constexpr int kFrameLineWidth = 74;
}

void StartLoadingThread(std::string message) {
    LoadingStop = false;
    LoadingThread = std::make_unique<std::thread>(&LoadingThreadMain, std::move(message));
}

void StopLoading() {
    if (!LoadingThread) return;
    LoadingStop = true;
    LoadingThread->join();
    LoadingThread.reset();
}

void LoadingThreadMain(std::string message) {
    const std::string blank_line = "\r" + std::string(kFrameLineWidth, ' ');
    for (int frame = 0; frame < INT_MAX; ++frame) {
        PrintRaw(blank_line);
        PrintRaw("\r" + message + LoadingFrames[frame % 5]);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (LoadingStop) break;
    }
}

}  // namespace brinde
