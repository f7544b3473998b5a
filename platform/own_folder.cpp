#include "platform/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"

namespace platform {
namespace {

class FolderRefusalCategoryImpl : public std::error_category {
  public:
    const char* name() const noexcept override { return "folder"; }
    // Told of what is kept in the folder: "cannot save the login profile: its folder ...".
    std::string message(int value) const override {
        switch (static_cast<FolderRefusal>(value)) {
            case FolderRefusal::kLink:
                return "its folder is a symbolic link";
            case FolderRefusal::kOtherOwner:
                return "its folder belongs to another user";
            case FolderRefusal::kOpenToOthers:
                return "other users may write to its folder";
        }
        return "its folder cannot be used";
    }
};

bool IsLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

const std::error_category& FolderRefusalCategory() {
    static const FolderRefusalCategoryImpl category;
    return category;
}

std::error_code make_error_code(FolderRefusal refusal) {
    return std::error_code(static_cast<int>(refusal), FolderRefusalCategory());
}

bool IsFolderRefusal(const std::error_code& error) {
    return error.category() == FolderRefusalCategory();
}

UniqueFd OpenOwnFolder(const std::string& path, std::error_code& error) {
    // A trailing slash would follow a link in the last component.
    const std::string last = WithoutTrailingSlashes(path);
    UniqueFd folder(::open(last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        error = LastError();
        // Only the message depends on this second look: nothing was opened either way.
        if (error == std::errc::not_a_directory && IsLink(last)) error = FolderRefusal::kLink;
        return {};
    }
    struct stat info {};
    if (::fstat(folder.Get(), &info) != 0) {
        error = LastError();
        return {};
    }
    if (info.st_uid != ::geteuid()) {
        error = FolderRefusal::kOtherOwner;
        return {};
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = FolderRefusal::kOpenToOthers;
        return {};
    }
    // Rights an earlier strict umask took away. A file system without modes (vfat) refuses
    // the change, and its folders serve as they are.
    if ((info.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(folder.Get(), (info.st_mode & 07777) | S_IRWXU);
    }
    error.clear();
    return folder;
}

bool MakeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) return false;
    // The umask may have taken rights away. Never through a link: whatever may stand there by
    // now is not the folder just made.
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder) ::fchmod(folder.Get(), mode);
    return true;
}

}  // namespace platform
