#pragma once

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the program
// opens later takes one of their numbers and receives what is meant for a standard stream.
// Must run before anything opens a file.
void OpenClosedStandardStreams();

}  // namespace platform
