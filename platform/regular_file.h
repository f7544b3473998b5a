#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace platform {

// Which file a path or descriptor shows, and the state of its contents: size and modification
// time, to the nanosecond the file system keeps.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    timespec modified{};

    friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

// A regular file opened once for reading, with its identity at that moment. Everything read
// through it comes from the file that was opened, whatever its path names later. Reads at an
// offset (pread) let several threads share it.
class RegularFile {
    struct Key {};

  public:
    // Null unless the path names a regular file that opens for reading (OpenFileForReading).
    static std::shared_ptr<const RegularFile> Open(const std::string& path);

    RegularFile(Key, UniqueFd fd, std::string path, const FileIdentity& opened);

    int Descriptor() const { return fd_.Get(); }
    const std::string& Path() const { return path_; }
    // Bytes when it was opened.
    std::int64_t Size() const { return opened_.size; }
    // True while both the descriptor and the path still show the file as it was opened. A
    // write (in place or appended), a truncation, or a path that now names another file or
    // none is a change.
    bool Unchanged() const;

  private:
    UniqueFd fd_;
    std::string path_;
    FileIdentity opened_;
};

}  // namespace platform
