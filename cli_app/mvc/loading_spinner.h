#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace brinde {

// One spinner per process: the message followed by one to five dots, a new frame each second.
extern std::atomic<bool> LoadingStop;
extern const std::string LoadingFrames[5];
extern std::unique_ptr<std::thread> LoadingThread;

void StartLoadingThread(std::string message);

// Joins the spinner; the flag is read only after each one-second pause, so this takes up to a
// second. Harmless when no spinner runs.
void StopLoading();

void LoadingThreadMain(std::string message);

}  // namespace brinde
