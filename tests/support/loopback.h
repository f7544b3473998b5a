#pragma once

#include <cstdint>

namespace test_support {

// Binds the TCP socket `fd` to a free port on 127.0.0.1 and listens on it; the port, or 0 when
// that failed.
uint16_t ListenOnLoopback(int fd, int backlog = 8);

// A connection to the loopback port of a listener with a backlog of 0 that does not accept it: it
// fills the listener's queue, so the system drops the first segment of every further connection,
// as a link that is down would. -1 when it cannot be made.
int FillAcceptQueue(uint16_t port);

}  // namespace test_support
