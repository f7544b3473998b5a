#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/crash/fault_handlers.h"

struct Dwfl;

namespace platform::crash {

// Fills `context` with the registers of the caller of the function that calls this one,
// as they are at the call; the floating-point state is left out. False when the stack
// cannot be walked that far.
bool CaptureCallerContext(ucontext_t& context);

// Walks a thread's stack outward from a context, on a copy of it.
class StackWalk {
  public:
    explicit StackWalk(const ThreadContext& context);
    ~StackWalk();
    StackWalk(const StackWalk&) = delete;
    StackWalk& operator=(const StackWalk&) = delete;

    // The next frame's address for symbol and line lookups: the faulting instruction for an
    // exact frame, else one byte into the call instruction. Empty at the end of the stack.
    std::optional<uint64_t> Next();

  private:
    struct Cursor;
    std::unique_ptr<Cursor> cursor_;
    bool first_frame_exact_;
    bool started_ = false;
};

struct SourceLine {
    std::string file;
    int line = 0;
};

// Symbol, line and module lookups in the modules loaded in this process, from their symbol
// tables and DWARF.
class SymbolSession {
  public:
    SymbolSession();
    ~SymbolSession();
    SymbolSession(const SymbolSession&) = delete;
    SymbolSession& operator=(const SymbolSession&) = delete;

    // Demangled name without its parameter list, as "ns::Type::Method".
    std::optional<std::string> FunctionName(uint64_t address) const;
    std::optional<SourceLine> LineOf(uint64_t address) const;
    // File name of the loaded object, as "libc.so.6".
    std::optional<std::string> ModuleName(uint64_t address) const;

  private:
    Dwfl* dwfl_ = nullptr;
};

// "ns::f(int) const" → "ns::f"; a name without a parameter list is kept as it is.
std::string WithoutParameterList(const std::string& demangled);

}  // namespace platform::crash
