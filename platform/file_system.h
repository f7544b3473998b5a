#pragma once

#include <string>
#include <system_error>

namespace platform {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    explicit operator bool() const { return Valid(); }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// errno as an error code; a failed call that set none still must not read as success (EIO).
std::error_code LastError();

// Opens a regular file for reading. Invalid for anything else: an empty, missing or unreadable
// path, a folder, a FIFO, a device or a socket, also behind a symbolic link. Never blocks and
// never opens what is not a regular file: a FIFO's open waits for a writer, and opening a
// device can act on it.
UniqueFd OpenFileForReading(const std::string& path);

// The same for `name` in the folder `folder` (a descriptor, or AT_FDCWD).
UniqueFd OpenFileForReadingAt(int folder, const std::string& name);

// Removes `name` from the folder `folder`: a file, a link, or a folder with everything in it.
// No link is ever followed, so nothing outside is touched. A name that is not there counts as
// removed. The first error met, or none.
std::error_code RemoveTreeAt(int folder, const std::string& name);

}  // namespace platform
