#include "s3/payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace s3 {

FileHandle::FileHandle(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

FileHandle::~FileHandle() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int64_t FileHandle::Size() const {
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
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
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = pread(file->Descriptor(), into + filled, size - filled,
                                  static_cast<off_t>(offset + at + filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            errorMessage = got == 0 ? "the file is shorter than expected"
                                    : std::string("cannot read the file: ") + std::strerror(errno);
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace s3
