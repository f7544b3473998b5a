#pragma once

#include <ucontext.h>

#include <cstdint>

namespace platform::crash {

// Fault codes as the Windows exception codes of the same faults, so a report reads the same
// on every system.
inline constexpr uint32_t kAccessViolation = 0xC0000005;
inline constexpr uint32_t kIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kIntegerDivideByZero = 0xC0000094;
inline constexpr uint32_t kFloatingPointFault = 0xC0000090;
inline constexpr uint32_t kStackBufferOverrun = 0xC0000409;
inline constexpr uint32_t kCppException = 0xE06D7363;
inline constexpr uint32_t kNonContinuable = 1;

struct ExceptionRecord {
    uint32_t code = 0;
    uint32_t flags = 0;
    // Instruction pointer of the fault.
    uint64_t address = 0;
    // The signal that ends the process, with its si_code and si_addr.
    int signal = 0;
    int signal_code = 0;
    uint64_t signal_address = 0;
};

struct ThreadContext {
    const ucontext_t* registers = nullptr;
    // True when the instruction pointer is the faulting instruction itself (a signal
    // context), false when it is a return address.
    bool exact_pc = true;
};

struct ExceptionPointers {
    const ExceptionRecord* record = nullptr;
    const ThreadContext* context = nullptr;
};

using FaultFilter = int (*)(const ExceptionPointers&);

// Sends SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on any thread, and a C++ exception that
// escapes on the calling (main) thread, to the filter. The signal handlers run on an alternate
// stack of the calling thread, so its stack overflow is caught too (other threads get one
// from platform::ThreadSignalStack). After the filter the
// process ends by the fault's signal with its default action; a filter that has not finished
// within a few seconds is cut short the same way. An exception that escapes on any other
// thread ends the process through the runtime's own termination, without the filter.
void InstallFaultHandlers(FaultFilter filter);

}  // namespace platform::crash
