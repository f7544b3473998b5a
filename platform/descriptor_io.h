#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Reads and writes on a file descriptor that carry on through short and interrupted transfers.
namespace platform {

// How reading a whole range ended.
struct RangeRead {
    bool complete = false;
    // errno of the read that failed; 0 when the file ended before the range did.
    int error = 0;
};

// Reads exactly `size` bytes from position `offset` on, leaving the descriptor's own position
// alone, so several threads may read one descriptor.
RangeRead ReadFileRange(int fd, std::uint64_t offset, char* into, std::size_t size);

// Gets each piece read and returns whether to go on.
using BlockConsumer = std::function<bool(const char* bytes, std::size_t size)>;

// Reads from the current position to the end in pieces of at most `blockSize` bytes. True
// when the end was reached; false on a read error or when the consumer stopped.
bool ReadBlocksUntilEnd(int fd, std::size_t blockSize, const BlockConsumer& consume);

// Everything from the current position to the end; a read error ends it early.
std::string ReadUntilEnd(int fd);

// Writes every byte; false when the descriptor takes no more. Allocates nothing, so a fault
// handler may use it.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace platform
