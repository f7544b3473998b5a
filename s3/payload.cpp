#include "s3/payload.h"

#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "platform/descriptor_io.h"

namespace s3 {

FileHandle::FileHandle(const std::string& path) : fd_(platform::OpenFileForReading(path)) {}

FileHandle::FileHandle(platform::UniqueFd descriptor) : fd_(std::move(descriptor)) {}

int64_t FileHandle::Size() const {
    struct stat info {};
    if (!fd_ || fstat(fd_.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

Payload Payload::FromText(std::string body) {
    Payload payload;
    payload.text = std::move(body);
    return payload;
}

Payload Payload::FromFile(std::shared_ptr<const FileHandle> file, uint64_t offset,
                          uint64_t length) {
    Payload payload;
    payload.file = std::move(file);
    payload.offset = offset;
    payload.length = length;
    return payload;
}

bool Payload::Read(uint64_t at, char* into, std::size_t size, std::string& errorMessage) const {
    if (!file) {
        text.copy(into, size, static_cast<std::size_t>(at));
        return true;
    }
    const platform::RangeRead read =
        platform::ReadFileRange(file->Descriptor(), offset + at, into, size);
    if (!read.complete) {
        errorMessage = read.error == 0
                           ? "the file is shorter than expected"
                           : std::string("cannot read the file: ") + std::strerror(read.error);
        return false;
    }
    return true;
}

}  // namespace s3
