#pragma once

#include "platform/crash/fault_handlers.h"

namespace platform::crash {

// Writes a minidump of the calling thread at the fault into the open file `fd`: system
// information, the thread with its registers and stack memory, the exception, the loaded
// modules with their build ids, and the Linux streams that debuggers read (/proc/self/maps,
// /proc/self/status, the auxiliary vector). Stack memory that cannot be read is written as
// zeros. False when the file could not be written completely.
bool WriteMinidump(int fd, const ExceptionPointers& pointers);

}  // namespace platform::crash
