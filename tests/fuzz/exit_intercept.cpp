/*
 * Runs code that may call exit() and gets its status back. With the linker's --wrap=exit, exit()
 * lands in __wrap_exit, which longjmps into RunInterceptingExit while landing is set and otherwise
 * calls the real exit.
 */
#include "tests/fuzz/exit_intercept.h"

#include <csetjmp>

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status);

namespace {
std::jmp_buf* landing = nullptr;
int intercepted_status = 0;
}  // namespace

extern "C" void __wrap_exit(int status) {
    if (landing == nullptr) __real_exit(status);
    intercepted_status = status;
    std::longjmp(*landing, 1);
}

namespace fuzz {

std::optional<int> RunInterceptingExit(void (*parse)(void*), void* context) {
    std::jmp_buf here;
    if (setjmp(here) != 0) {
        // Cleared on this path too, so a later exit() is real.
        landing = nullptr;
        return intercepted_status;
    }
    landing = &here;
    parse(context);
    landing = nullptr;
    return std::nullopt;
}

}  // namespace fuzz
