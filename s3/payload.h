#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/regular_file.h"

namespace s3 {

// A request body: a range of a file, streamed from it, or a small text held in memory.
struct Payload {
    std::shared_ptr<const platform::RegularFile> file;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string text;

    static Payload FromText(std::string body);
    static Payload FromFile(std::shared_ptr<const platform::RegularFile> file, uint64_t offset,
                            uint64_t length);
    uint64_t Size() const { return file ? length : text.size(); }
    // Copies `size` bytes from position `at` of the body; false with a message when the file
    // cannot give them all.
    bool Read(uint64_t at, char* into, std::size_t size, std::string& errorMessage) const;
};

// Called for each piece of the body the server acknowledged, with the bytes acknowledged so
// far in the current attempt (a retried attempt starts again from 0). Bytes handed to the
// connection but not yet acknowledged do not count.
using SendProgress = std::function<void(uint64_t acknowledgedInAttempt)>;

}  // namespace s3
