#include "platform/crash/fault_handlers.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>

#include "platform/crash/stack_walker.h"
#include "platform/thread_signal_stack.h"

namespace platform::crash {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Symbol lookups need far more than the default alternate stack.
// Long enough for any report, short enough that a hung one is not mistaken for a hung tool.
constexpr unsigned kWatchdogSeconds = 5;

std::atomic<FaultFilter> g_filter{nullptr};
std::atomic<pid_t> g_main_thread{0};
std::atomic<pid_t> g_reporting_thread{0};
volatile sig_atomic_t g_fatal_signal = SIGABRT;
std::terminate_handler g_runtime_terminate = nullptr;

void SetDisposition(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (handler == nullptr) {
        action.sa_handler = SIG_DFL;
    } else {
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    }
    sigaction(signal, &action, nullptr);
}

// Ends the process as the system ends it for this signal.
[[noreturn]] void EndBySignal(int signal) {
    SetDisposition(signal, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void OnWatchdog(int, siginfo_t*, void*) {
    EndBySignal(g_fatal_signal);
}

void ArmWatchdog(int fatal_signal) {
    g_fatal_signal = fatal_signal;
    SetDisposition(SIGALRM, OnWatchdog);
    alarm(kWatchdogSeconds);
}

// One report per process: a second faulting thread waits for the first to end the process;
// a fault inside the report itself ends the process at once.
void Report(const ExceptionRecord& record, const ThreadContext& context) {
    const pid_t self = gettid();
    pid_t reporting = 0;
    if (!g_reporting_thread.compare_exchange_strong(reporting, self)) {
        if (reporting == self) return;
        for (;;) pause();
    }
    ArmWatchdog(record.signal);
    if (const FaultFilter filter = g_filter.load()) filter({&record, &context});
}

uint32_t CodeOf(int signal, int signal_code) {
    switch (signal) {
        case SIGILL:
            return kIllegalInstruction;
        case SIGFPE:
            return signal_code == FPE_INTDIV || signal_code == FPE_INTOVF ? kIntegerDivideByZero
                                                                          : kFloatingPointFault;
        case SIGABRT:
            return kStackBufferOverrun;
        default:
            return kAccessViolation;
    }
}

void OnFaultSignal(int signal, siginfo_t* info, void* raw_context) {
    const auto* registers = static_cast<const ucontext_t*>(raw_context);
    ExceptionRecord record;
    record.code = CodeOf(signal, info->si_code);
    record.flags = signal == SIGABRT ? kNonContinuable : 0;
    record.address = static_cast<uint64_t>(registers->uc_mcontext.gregs[REG_RIP]);
    record.signal = signal;
    record.signal_code = info->si_code;
    record.signal_address = reinterpret_cast<uint64_t>(info->si_addr);
    Report(record, ThreadContext{registers, true});
    EndBySignal(signal);
}

[[noreturn]] void OnTerminate() {
    if (gettid() != g_main_thread.load()) {
        // Not ours to report: the runtime's own message and abort, without the filter.
        SetDisposition(SIGABRT, nullptr);
        if (g_runtime_terminate != nullptr) g_runtime_terminate();
        std::abort();
    }
    ucontext_t registers{};
    const bool captured = CaptureCallerContext(registers);
    ExceptionRecord record;
    record.code = kCppException;
    record.flags = kNonContinuable;
    record.address = static_cast<uint64_t>(registers.uc_mcontext.gregs[REG_RIP]);
    record.signal = SIGABRT;
    record.signal_address = record.address;
    Report(record, ThreadContext{captured ? &registers : nullptr, false});
    EndBySignal(SIGABRT);
}

}  // namespace

void InstallFaultHandlers(FaultFilter filter) {
    g_filter.store(filter);
    g_main_thread.store(gettid());
    // Never released: a handler may run until the very end of the process.
    static const platform::ThreadSignalStack* const main_thread_stack =
        new platform::ThreadSignalStack();
    (void)main_thread_stack;
    for (const int signal : kFaultSignals) SetDisposition(signal, OnFaultSignal);
    const std::terminate_handler previous = std::set_terminate(OnTerminate);
    if (previous != OnTerminate) g_runtime_terminate = previous;
}

}  // namespace platform::crash
