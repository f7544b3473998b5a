#pragma once

namespace platform {

// Takes the per-user instance lock "orsinel.lock" (an exclusive, non-blocking flock in the
// runtime folder) and keeps it for the life of the process. True only when another process
// holds it; any other failure lets the caller go on.
bool AnotherInstanceHoldsLock(const char* program_name);

}  // namespace platform
