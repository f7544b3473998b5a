#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "console_framework/console_writer.h"

namespace brinde {

extern const char* const LoadingFrames[5];

// The message followed by one to five dots, a new frame each second, drawn by a thread of its
// own until stopped.
class LoadingSpinner {
  public:
    explicit LoadingSpinner(framework::ConsoleWriter& console);
    ~LoadingSpinner();
    LoadingSpinner(const LoadingSpinner&) = delete;
    LoadingSpinner& operator=(const LoadingSpinner&) = delete;

    // A run starts the spinner at most once, so a running spinner is never replaced.
    void Start(std::string message);
    // Joins the spinner; the flag is read only after each one-second pause, so this takes up to
    // a second. Harmless when no spinner runs.
    void Stop();

  private:
    void LoadingThreadMain(std::string message);

    framework::ConsoleWriter& console;
    std::atomic<bool> loading_stop{false};
    std::unique_ptr<std::thread> loading_thread;
};

// The process's one spinner, on the standard console writer. Never destroyed, like the writer.
LoadingSpinner& ProcessSpinner();

void StartLoadingThread(std::string message);
void StopLoading();

}  // namespace brinde
