#include "platform/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

std::string HomeFromUserDatabase() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
        return {};
    }
    return found->pw_dir;
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string LocalAppDataFolder() {
    if (auto data_home = AbsoluteEnv("XDG_DATA_HOME"); !data_home.empty()) {
        return WithoutTrailingSlash(data_home);
    }
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) home = HomeFromUserDatabase();
    if (home.empty()) return {};
    return WithoutTrailingSlash(home) + "/.local/share";
}

std::string RuntimeFolder() {
    if (auto runtime = AbsoluteEnv("XDG_RUNTIME_DIR"); !runtime.empty()) {
        return WithoutTrailingSlash(runtime);
    }
    return PrivateTempFolder();
}

std::string PrivateTempFolder() {
    std::string folder = "/tmp/orsinel-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat info {};
    // A folder under that name that someone else owns or may write to (or a link) must not
    // hold our lock: they could hold it first, or plant what the lock file opens.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {};
    }
    return folder;
}

}  // namespace platform
