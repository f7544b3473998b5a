/*
 * Opens a file once and records its device, inode, size and modification time from the open
 * descriptor. Later it checks both that descriptor and the path against the record, to tell
 * whether the file was written, truncated or replaced. Open fills the constructor, passing the Key
 * tag.
 */
#include "platform/regular_file.h"

#include <sys/stat.h>

#include <utility>

namespace platform {

namespace {

FileIdentity IdentityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_size), info.st_mtim};
}

}  // namespace

// Equal only when every field matches, the time to the nanosecond. So a write that keeps the size
// still differs once its modification time has moved.
bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

std::shared_ptr<const RegularFile> RegularFile::Open(const std::string& path) {
    UniqueFd fd = OpenFileForReading(path);
    struct stat info {};
    // Null when the open fails or fstat cannot describe the descriptor. The identity comes from
    // the descriptor, so it describes exactly the file that was opened.
    if (!fd || ::fstat(fd.Get(), &info) != 0) return nullptr;
    return std::make_shared<const RegularFile>(Key{}, std::move(fd), path, IdentityOf(info));
}

RegularFile::RegularFile(Key, UniqueFd fd, std::string path, const FileIdentity& opened)
    : fd_(std::move(fd)), path_(std::move(path)), opened_(opened) {}

bool RegularFile::Unchanged() const {
    struct stat held {};
    struct stat named {};
    // The descriptor check catches writes and truncation of the opened file. The path check (stat
    // follows links) catches a path that now names another file, or none, which makes stat fail.
    return ::fstat(fd_.Get(), &held) == 0 && IdentityOf(held) == opened_ &&
           ::stat(path_.c_str(), &named) == 0 && IdentityOf(named) == opened_;
}

}  // namespace platform
