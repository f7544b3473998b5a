#pragma once

#include <optional>

namespace fuzz {

// Runs parse(context). When it ends the process through exit(), control comes back here with
// the exit status instead (link with -Wl,--wrap=exit); outside such a call exit() is the real
// one, so libFuzzer still ends normally.
//
// The jump back skips the frames between exit() and here without running their destructors,
// so `parse` must own nothing that needs one when it exits: LeakSanitizer reports it if it does.
std::optional<int> RunInterceptingExit(void (*parse)(void*), void* context);

}  // namespace fuzz
