/*
 * Builds request bodies from text or a file range and copies any span of them into a sending
 * buffer. File reads go to offset plus position in the shared file, and a short or failed read
 * becomes a message.
 */
#include "s3/payload.h"

#include <cstring>
#include <utility>

#include "platform/descriptor_io.h"

namespace s3 {

Payload Payload::FromText(std::string body) {
    Payload payload;
    payload.text = std::move(body);
    return payload;
}

Payload Payload::FromFile(std::shared_ptr<const platform::RegularFile> file, uint64_t offset,
                          uint64_t length) {
    Payload payload;
    payload.file = std::move(file);
    payload.offset = offset;
    payload.length = length;
    return payload;
}

bool Payload::Read(uint64_t at, char* into, std::size_t size, std::string& errorMessage) const {
    if (!file) {
        // A text body is served from memory and always reports success.
        text.copy(into, size, static_cast<std::size_t>(at));
        return true;
    }
    const platform::RangeRead read =
        platform::ReadFileRange(file->Descriptor(), offset + at, into, size);
    if (!read.complete) {
        // An incomplete read with errno 0 means the file ended before offset + at + size; a
        // non-zero errno is turned into text by strerror.
        errorMessage = read.error == 0
                           ? "the file is shorter than expected"
                           : std::string("cannot read the file: ") + std::strerror(read.error);
        return false;
    }
    return true;
}

}  // namespace s3
