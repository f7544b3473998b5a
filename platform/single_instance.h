#pragma once

namespace platform {

// Takes the per-user instance lock "orsinel.lock" (an exclusive, non-blocking flock in the
// runtime folder, or in /tmp/orsinel-<uid> when the runtime folder cannot hold it; never through
// a link) and keeps it for the life of the process. True only when another process holds it;
// when neither folder can hold it the caller goes on.
bool AnotherInstanceHoldsLock(const char* program_name);

// True once this process holds the instance lock.
bool HoldsInstanceLock();

}  // namespace platform
