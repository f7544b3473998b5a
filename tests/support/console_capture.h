#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "console_framework/console_writer.h"

namespace console_test {

// Captures the process's standard output while it lives: what the console writer prints, what
// the standard streams print, and what child processes write to the inherited descriptor.
// Standard output is a temporary file meanwhile, so a writer never blocks on the capture and
// the text can be read at any moment. On a failed test the captured text goes to stderr,
// since the test framework's own messages of that test are in it.
class ConsoleCapture {
  public:
    ConsoleCapture() {
        Flush();
        saved = ::dup(STDOUT_FILENO);
        file = std::tmpfile();
        if (saved < 0 || file == nullptr || ::dup2(::fileno(file), STDOUT_FILENO) < 0) {
            throw std::runtime_error("cannot capture standard output");
        }
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    ~ConsoleCapture() {
        const std::string text = Text();
        Flush();
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        std::fclose(file);
        if (::testing::Test::HasFailure()) {
            std::cerr << "--- standard output of the test ---\n" << text << "\n---\n";
        }
    }

    framework::ConsoleWriter& Writer() { return framework::ConsoleWriter::Standard(); }

    // Everything printed since the capture began.
    std::string Text() { return ReadFrom(0); }

    // What was printed since the last Take.
    std::string Take() {
        std::string taken = ReadFrom(taken_up_to);
        taken_up_to += static_cast<off_t>(taken.size());
        return taken;
    }

    // Waits until the text holds `count` copies of `piece`; false when the time runs out first.
    bool WaitForCount(const std::string& piece, std::size_t count,
                      std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (CountIn(Text(), piece) < count) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

  private:
    static void Flush() {
        std::cout.flush();
        std::fflush(stdout);
    }

    static std::size_t CountIn(const std::string& text, const std::string& piece) {
        std::size_t count = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
            ++count;
        }
        return count;
    }

    // Reads with pread, leaving the offset that writers to standard output share alone.
    std::string ReadFrom(off_t offset) {
        Flush();
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::pread(::fileno(file), buffer, sizeof buffer, offset);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
        return text;
    }

    int saved = -1;
    std::FILE* file = nullptr;
    off_t taken_up_to = 0;
};

}  // namespace console_test
