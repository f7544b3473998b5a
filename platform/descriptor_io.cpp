/*
 * Repeats pread, read and write until the requested bytes are moved, retrying each call a signal
 * interrupted. ReadUntilEnd builds on ReadBlocksUntilEnd with a consumer that appends to a string
 * and never stops, while ReadFileRange reads at explicit offsets.
 */
#include "platform/descriptor_io.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kUntilEndBlock = 40960;

}  // namespace

RangeRead ReadFileRange(int fd, std::uint64_t offset, char* into, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got =
            ::pread(fd, into + filled, size - filled, static_cast<off_t>(offset + filled));
        // Only an interrupted read is retried; any other error ends the range.
        if (got < 0 && errno == EINTR) continue;
        // Reading 8 bytes at offset 4 of a 10-byte file gets 6, then 0, so the result is {false,
        // 0}.
        if (got <= 0) return RangeRead{false, got == 0 ? 0 : errno};
        filled += static_cast<std::size_t>(got);
    }
    return RangeRead{true, 0};
}

bool ReadBlocksUntilEnd(int fd, std::size_t blockSize, const BlockConsumer& consume) {
    // One buffer serves every read; the consumer sees only the `got` bytes just filled. A
    // blockSize of 0 makes the first read return 0, ending at once as if at the end.
    std::vector<char> block(blockSize);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!consume(block.data(), static_cast<std::size_t>(got))) return false;
    }
}

std::string ReadUntilEnd(int fd) {
    std::string content;
    ReadBlocksUntilEnd(fd, kUntilEndBlock, [&content](const char* bytes, std::size_t size) {
        content.append(bytes, size);
        return true;
    });
    return content;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR) continue;
        // A write that takes 0 bytes counts as failure, since retrying it could loop forever.
        if (written <= 0) return false;
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace platform
