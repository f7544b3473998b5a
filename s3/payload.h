#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace s3 {

// An open local file shared by the requests that read ranges of it.
class FileHandle {
  public:
    // Opens for reading; IsOpen() tells whether it worked.
    explicit FileHandle(const std::string& path);
    // Takes over a descriptor opened elsewhere.
    explicit FileHandle(platform::UniqueFd descriptor);
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool IsOpen() const { return fd_.Valid(); }
    int Descriptor() const { return fd_.Get(); }
    // Size in bytes, -1 when it cannot be read.
    int64_t Size() const;

  private:
    platform::UniqueFd fd_;
};

// A request body: a range of a file, streamed from it, or a small text held in memory.
struct Payload {
    std::shared_ptr<const FileHandle> file;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string text;

    static Payload FromText(std::string body);
    static Payload FromFile(std::shared_ptr<const FileHandle> file, uint64_t offset,
                            uint64_t length);
    uint64_t Size() const { return file ? length : text.size(); }
    // Copies `size` bytes from position `at` of the body; false with a message when the file
    // cannot give them all.
    bool Read(uint64_t at, char* into, std::size_t size, std::string& errorMessage) const;
};

// Called for each piece of the body written to the connection with the bytes written so
// far in the current attempt (a retried attempt starts again from 0).
using SendProgress = std::function<void(uint64_t sentInAttempt)>;

}  // namespace s3
