#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {
namespace {

// The names in an open folder, read before any is removed: a listing that changes while it is
// read may skip entries.
std::error_code ListFolder(int folder, std::vector<std::string>& names) {
    const int listing = ::dup(folder);
    if (listing < 0) return LastError();
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing), &::closedir);
    if (!entries) {
        const std::error_code failed = LastError();
        ::close(listing);
        return failed;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(entries.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    return errno == 0 ? std::error_code() : LastError();
}

}  // namespace

std::error_code LastError() {
    return std::error_code(errno != 0 ? errno : EIO, std::system_category());
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

UniqueFd OpenFileForReading(const std::string& path) {
    return OpenFileForReadingAt(AT_FDCWD, path);
}

UniqueFd OpenFileForReadingAt(int folder, const std::string& name) {
    struct stat info {};
    if (name.empty() || ::fstatat(folder, name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    // The name may stand for something else by now: the open must not wait, and what it opened
    // is checked again.
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
    return fd;
}

std::error_code RemoveTreeAt(int folder, const std::string& name) {
    // Looked at first: a read-only file system refuses to remove even what is not there.
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::error_code() : LastError();
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return {};
        return LastError();
    }
    const UniqueFd inner(
        ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) return errno == ENOENT ? std::error_code() : LastError();
    std::vector<std::string> names;
    if (std::error_code failed = ListFolder(inner.Get(), names)) return failed;
    for (const std::string& entry : names) {
        if (std::error_code failed = RemoveTreeAt(inner.Get(), entry)) return failed;
    }
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return LastError();
    return {};
}

}  // namespace platform
