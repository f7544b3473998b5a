#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "console_framework/console_writer.h"

namespace console_test {

// A console writer whose output a test reads, and waits on, in the test's own process.
class ConsoleCapture {
  public:
    framework::ConsoleWriter& Writer() { return writer; }

    std::string Text() {
        std::lock_guard<std::mutex> locked(mutex);
        return text;
    }

    // What was printed since the last Take.
    std::string Take() {
        std::lock_guard<std::mutex> locked(mutex);
        std::string taken;
        taken.swap(text);
        return taken;
    }

    // Waits until the text holds `count` copies of `piece`; false when the time runs out first.
    bool WaitForCount(const std::string& piece, std::size_t count,
                      std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> locked(mutex);
        return printed.wait_for(locked, timeout, [&] { return CountLocked(piece) >= count; });
    }

  private:
    std::size_t CountLocked(const std::string& piece) const {
        std::size_t count = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
            ++count;
        }
        return count;
    }

    void Append(const std::string& piece) {
        {
            std::lock_guard<std::mutex> locked(mutex);
            text += piece;
        }
        printed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable printed;
    std::string text;
    // Last, so that it goes first.
    framework::ConsoleWriter writer{[this](const std::string& piece) { Append(piece); }};
};

}  // namespace console_test
