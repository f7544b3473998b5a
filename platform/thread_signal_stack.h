#pragma once

#include <cstddef>

namespace platform {

// An alternate signal stack for the calling thread, for as long as this object lives. A fault
// handler then still has a stack to run on when the thread has overflowed its own, so a stack
// overflow on any thread of ours is reported like one on the main thread. Create it first
// thing in a thread's body; it does nothing when the memory cannot be had.
class ThreadSignalStack {
  public:
    // Room for the crash report's stack walk and symbol look-ups.
    static constexpr std::size_t kSize = std::size_t{1} << 20;

    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

    // True when the calling thread has an alternate signal stack installed.
    static bool IsInstalledOnThisThread();

  private:
    void* memory_ = nullptr;
};

}  // namespace platform
