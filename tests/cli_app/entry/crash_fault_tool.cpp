// Installs the crash report filter as program entry does, then faults as its argument asks.
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "cli_app/entry/crash_report_filter.h"
#include "platform/thread_signal_stack.h"

extern "C" void StrippedModuleFault();

namespace fault {

int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_never = -1;

__attribute__((noinline)) void WriteThroughNull() {
    *g_null = 1;  // fault-line: null-write
}

__attribute__((noinline)) int DivideByZero(int dividend) {
    return dividend / g_zero;  // fault-line: divide-zero
}

__attribute__((noinline)) void ThrowOnMainThread() {
    throw std::runtime_error("main thread");  // fault-line: main-exception
}

__attribute__((noinline)) void AbortNow() {
    std::abort();  // fault-line: abort
}

// Any of its instructions that touches the stack may be the one that overflows it.
__attribute__((noinline)) int Recurse(int depth) {  // fault-line: stack-overflow
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == g_never) return 0;
    return Recurse(depth + 1) + frame[0];
}

// The same overflow on a thread of its own, as on a request-pool worker.
__attribute__((noinline)) int RecurseOnWorker(int depth) {  // fault-line: worker-stack-overflow
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == g_never) return 0;
    return RecurseOnWorker(depth + 1) + frame[0];
}

void OverflowOnWorkerThread() {
    std::thread([] {
        const platform::ThreadSignalStack signal_stack;
        std::printf("%d\n", RecurseOnWorker(0));
    }).join();
}

// Instructions fetched from an unmapped address above 4 GiB fault at that very address.
__attribute__((noinline)) void JumpHigh() {
    auto target = reinterpret_cast<void (*)()>(uintptr_t{0x100000001234});
    target();
}

template <typename T>
struct LongTypeNameThatPushesTheDemangledFunctionNameBeyondItsField {};
template <int N>
struct Nest {
    using type =
        LongTypeNameThatPushesTheDemangledFunctionNameBeyondItsField<typename Nest<N - 1>::type>;
};
template <>
struct Nest<0> {
    using type = int;
};

template <typename T>
__attribute__((noinline)) void FaultInLongName() {
    *g_null = 2;
}

void ThrowOnWorkerThread() {
    std::thread([] { throw std::runtime_error("worker thread"); }).join();
}

// Holds the loader's module-list lock for good, so the report stalls on it.
void FaultWhileModuleListLocked() {
    static std::atomic<bool> holding{false};
    std::thread([] {
        dl_iterate_phdr(
            [](dl_phdr_info*, size_t, void*) -> int {
                holding = true;
                for (;;) pause();
            },
            nullptr);
    }).detach();
    while (!holding) std::this_thread::yield();
    WriteThroughNull();
}

}  // namespace fault

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    brinde::InstallCrashReportFilter();
    const std::string mode = argv[1];
    if (mode == "null-write") fault::WriteThroughNull();
    if (mode == "divide-zero") std::printf("%d\n", fault::DivideByZero(7));
    if (mode == "main-exception") fault::ThrowOnMainThread();
    if (mode == "worker-exception") fault::ThrowOnWorkerThread();
    if (mode == "abort") fault::AbortNow();
    if (mode == "stack-overflow") std::printf("%d\n", fault::Recurse(0));
    if (mode == "worker-stack-overflow") fault::OverflowOnWorkerThread();
    if (mode == "jump-high") fault::JumpHigh();
    if (mode == "long-name") fault::FaultInLongName<fault::Nest<24>::type>();
    if (mode == "stripped-module") StrippedModuleFault();
    if (mode == "hang") fault::FaultWhileModuleListLocked();
    return 3;
}
