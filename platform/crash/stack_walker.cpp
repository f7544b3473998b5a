/*
 * Captures a caller's registers, walks a stack with libunwind, and resolves addresses to function
 * names, source lines and module file names with elfutils' libdwfl. CaptureCallerContext takes a
 * getcontext snapshot and overwrites its general registers with those libunwind recovers two
 * frames out. StackWalk runs on its own copy of a thread's registers and yields one adjusted
 * program counter per Next call, at most kMaxFrames in all. SymbolSession reports the process's
 * mapped modules once when constructed; each lookup then finds the module holding an address and
 * asks it for a symbol, line or file name.
 */
#include "platform/crash/stack_walker.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <libunwind.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform::crash {
namespace {

// A runaway recursion would otherwise list every frame of an 8 MiB stack.
constexpr int kMaxFrames = 512;

// Pairs each libunwind x86-64 register number with its gregs index in a ucontext, so values
// recovered for an outer frame land where a signal context keeps them; registers not listed keep
// what getcontext stored.
constexpr std::pair<int, int> kRegisterSlots[] = {
    {UNW_X86_64_RAX, REG_RAX}, {UNW_X86_64_RDX, REG_RDX}, {UNW_X86_64_RCX, REG_RCX},
    {UNW_X86_64_RBX, REG_RBX}, {UNW_X86_64_RSI, REG_RSI}, {UNW_X86_64_RDI, REG_RDI},
    {UNW_X86_64_RBP, REG_RBP}, {UNW_X86_64_RSP, REG_RSP}, {UNW_X86_64_R8, REG_R8},
    {UNW_X86_64_R9, REG_R9},   {UNW_X86_64_R10, REG_R10}, {UNW_X86_64_R11, REG_R11},
    {UNW_X86_64_R12, REG_R12}, {UNW_X86_64_R13, REG_R13}, {UNW_X86_64_R14, REG_R14},
    {UNW_X86_64_R15, REG_R15}, {UNW_X86_64_RIP, REG_RIP},
};

// "name@@VERSION" → the demangled name, without its symbol version or parameter list.
std::string Demangled(const char* versioned_symbol) {
    // Cuts at the first '@': "_ZN2ns1fEi@@V1" becomes "_ZN2ns1fEi" before demangling, and a name
    // without '@' is kept whole.
    const std::string name(versioned_symbol, std::strcspn(versioned_symbol, "@"));
    const char* symbol = name.c_str();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    // A plain C name does not demangle and is returned as it stands, with its version cut off.
    if (status != 0 || !demangled) return symbol;
    return WithoutParameterList(demangled.get());
}

const Dwfl_Callbacks* ProcessCallbacks() {
    // Built once: find_elf opens each module through the process's own mappings, and
    // find_debuginfo looks for separate debug files.
    static const Dwfl_Callbacks callbacks = [] {
        Dwfl_Callbacks c{};
        c.find_elf = dwfl_linux_proc_find_elf;
        c.find_debuginfo = dwfl_standard_find_debuginfo;
        return c;
    }();
    return &callbacks;
}

}  // namespace

__attribute__((noinline)) bool CaptureCallerContext(ucontext_t& context) {
    ucontext_t here;
    if (getcontext(&here) != 0) return false;
    unw_cursor_t cursor;
    if (unw_init_local(&cursor, &here) < 0) return false;
    // The first step leaves this function, the second our caller.
    for (int step = 0; step < 2; ++step) {
        // A stack too shallow for two steps fails the capture instead of reporting a wrong frame.
        if (unw_step(&cursor) <= 0) return false;
    }
    context = here;
    // fpregs still points into `here`, a local that ends on return; nulling it is what leaves the
    // floating-point state out.
    context.uc_mcontext.fpregs = nullptr;
    for (const auto& [unwind_register, slot] : kRegisterSlots) {
        unw_word_t value = 0;
        // A register libunwind cannot recover for that frame reads as 0 instead of failing the
        // capture.
        if (unw_get_reg(&cursor, unwind_register, &value) < 0) value = 0;
        context.uc_mcontext.gregs[slot] = static_cast<greg_t>(value);
    }
    return true;
}

struct StackWalk::Cursor {
    ucontext_t registers;
    unw_cursor_t cursor;
    bool usable = false;
    int frames = 0;
};

StackWalk::StackWalk(const ThreadContext& context)
    : cursor_(std::make_unique<Cursor>()), first_frame_exact_(context.exact_pc) {
    if (context.registers == nullptr) return;
    cursor_->registers = *context.registers;
    // An exact first frame was interrupted at its instruction, so libunwind must not treat its pc
    // as a return address.
    const int flags = context.exact_pc ? UNW_INIT_SIGNAL_FRAME : 0;
    cursor_->usable = unw_init_local2(&cursor_->cursor, &cursor_->registers, flags) >= 0;
}

StackWalk::~StackWalk() = default;

std::optional<uint64_t> StackWalk::Next() {
    Cursor& walk = *cursor_;
    if (!walk.usable || walk.frames >= kMaxFrames) return std::nullopt;
    bool exact = first_frame_exact_;
    // The first call reports the frame the cursor starts on; each later call steps first.
    if (started_) {
        // The frame after a signal trampoline was interrupted, not calling.
        exact = unw_is_signal_frame(&walk.cursor) > 0;
        if (unw_step(&walk.cursor) <= 0) return std::nullopt;
    }
    started_ = true;
    unw_word_t pc = 0;
    if (unw_get_reg(&walk.cursor, UNW_REG_IP, &pc) < 0 || pc == 0) return std::nullopt;
    ++walk.frames;
    // A return address points past the call, maybe into the next line: a 5-byte call at 0x1000
    // returns to 0x1005, and the lookup uses 0x1004.
    return exact ? pc : pc - 1;
}

// A failed dwfl_begin leaves dwfl_ null, and every lookup then yields nothing.
SymbolSession::SymbolSession() : dwfl_(dwfl_begin(ProcessCallbacks())) {
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    // Reads the mappings as they stand now; modules loaded afterwards are unknown to this session.
    dwfl_linux_proc_report(dwfl_, getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
}

SymbolSession::~SymbolSession() {
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
}

std::optional<std::string> SymbolSession::FunctionName(uint64_t address) const {
    Dwfl_Module* module = dwfl_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
    const char* symbol = module ? dwfl_module_addrname(module, address) : nullptr;
    if (symbol == nullptr) return std::nullopt;
    return Demangled(symbol);
}

std::optional<SourceLine> SymbolSession::LineOf(uint64_t address) const {
    Dwfl_Module* module = dwfl_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
    Dwfl_Line* line = module ? dwfl_module_getsrc(module, address) : nullptr;
    if (line == nullptr) return std::nullopt;
    int number = 0;
    const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
    if (file == nullptr) return std::nullopt;
    return SourceLine{file, number};
}

std::optional<std::string> SymbolSession::ModuleName(uint64_t address) const {
    Dwfl_Module* module = dwfl_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
    const char* name = module ? dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr)
                              : nullptr;
    if (name == nullptr) return std::nullopt;
    const std::string path = name;
    // With no '/', rfind gives npos and npos + 1 wraps to 0, keeping the whole name;
    // "/lib/libc.so.6" gives "libc.so.6".
    return path.substr(path.rfind('/') + 1);
}

std::string WithoutParameterList(const std::string& demangled) {
    const size_t close = demangled.rfind(')');
    if (close == std::string::npos) return demangled;
    int depth = 0;
    // Scans back from the last ')', counting nesting: in "ns::f(std::function<void (int)>) const"
    // the inner pair goes to depth 2 and back, and the outer '(' brings it to 0, leaving "ns::f".
    for (size_t i = close + 1; i-- > 0;) {
        if (demangled[i] == ')') ++depth;
        // A '(' at index 0 would leave an empty name, so the input is kept instead.
        if (demangled[i] == '(' && --depth == 0) return i > 0 ? demangled.substr(0, i) : demangled;
    }
    return demangled;
}

}  // namespace platform::crash
