#pragma once

#include <cstdint>

namespace test_support {

// Binds the TCP socket `fd` to a free port on 127.0.0.1 and listens on it; the port, or 0 when
// that failed.
uint16_t ListenOnLoopback(int fd, int backlog = 8);

}  // namespace test_support
