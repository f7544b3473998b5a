/*
 * Maps kSize bytes of anonymous memory and installs them as the calling thread's alternate signal
 * stack, then uninstalls and unmaps them on destruction. memory_ stays null after any failure,
 * which makes the destructor do nothing.
 */
#include "platform/thread_signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

namespace platform {

ThreadSignalStack::ThreadSignalStack() {
    void* memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSize;
    // When sigaltstack refuses the memory, it is unmapped at once, so nothing is installed and
    // nothing is kept.
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kSize);
        return;
    }
    memory_ = memory;
}

ThreadSignalStack::~ThreadSignalStack() {
    if (memory_ == nullptr) return;
    // The thread must stop using the stack before the memory goes.
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(memory_, kSize);
}

bool ThreadSignalStack::IsInstalledOnThisThread() {
    stack_t current{};
    // This only reads the current setting, and a stack installed by other code counts too.
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

}  // namespace platform
