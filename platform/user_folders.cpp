#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/own_folder.h"
#include "platform/text.h"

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

}  // namespace

std::string LocalAppDataFolder() {
    if (auto data_home = AbsoluteEnv("XDG_DATA_HOME"); !data_home.empty()) {
        return WithoutTrailingSlashes(data_home);
    }
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) home = HomeFromUserDatabase();
    if (home.empty()) return {};
    return WithoutTrailingSlashes(home) + "/.local/share";
}

std::string RuntimeFolder() {
    return WithoutTrailingSlashes(AbsoluteEnv("XDG_RUNTIME_DIR"));
}

UniqueFd OpenPrivateTempFolder() {
    const std::string folder = "/tmp/orsinel-" + std::to_string(getuid());
    if (!MakeFolder(folder, 0700) && errno != EEXIST) return {};
    // A folder under that name that someone else owns or may write to (or a link) must not
    // hold our lock: they could hold it first, or plant what the lock file opens.
    std::error_code refused;
    return OpenOwnFolder(folder, refused);
}

}  // namespace platform
