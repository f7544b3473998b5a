#pragma once

#include <string>

namespace fuzz {

// What the external tools "print" for the next run: every captured pipeline returns it.
void SetToolOutput(std::string output);

}  // namespace fuzz
