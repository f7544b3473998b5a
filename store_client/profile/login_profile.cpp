#include "store_client/profile/login_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "orsinel/build_config.h"
#include "platform/descriptor_io.h"
#include "platform/file_system.h"
#include "platform/user_folders.h"
#include "store_client/profile/json_text.h"
#include "store_client/profile/profile_cipher.h"

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Far above the longest profile a store's token makes; anything larger is damaged.
constexpr std::size_t kLargestProfile = 1 << 20;
constexpr std::size_t kProfileReadBlock = 40960;

std::error_code LastError() {
    // A failed call that set no errno still must not read as success.
    return std::error_code(errno != 0 ? errno : EIO, std::system_category());
}

std::string ProfileFolderPath() {
    return platform::LocalAppDataFolder() + "/Zervik/Profile/";
}

// Creates every missing folder of `path` (which ends with "/"); the per-user data folder
// itself may not exist yet in a fresh home. Returns the first failure other than an existing
// folder: every folder below it is missing too.
std::error_code CreateFolders(const std::string& path) {
    for (auto slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (::mkdir(path.substr(0, slash).c_str(), kFolderMode) != 0 && errno != EEXIST) {
            return LastError();
        }
    }
    return {};
}

// A new file beside the profile, removed again unless it has been renamed into place.
class PendingFile {
  public:
    explicit PendingFile(const std::string& folder) : path_(folder + "profile.XXXXXX") {
        file_.Reset(::mkostemp(path_.data(), O_CLOEXEC));
        if (!file_) path_.clear();
    }
    ~PendingFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Created() const { return file_.Valid(); }

    // Mode, content and a flush to the disk, then the close, whose error may be the first
    // news of a failed write-back.
    std::error_code Fill(const std::string& content) {
        errno = 0;  // a write that takes no byte sets none
        if (::fchmod(file_.Get(), kFileMode) != 0 ||
            !platform::WriteAll(file_.Get(), content.data(), content.size()) ||
            ::fsync(file_.Get()) != 0 || ::close(file_.Release()) != 0) {
            return LastError();
        }
        return {};
    }

    std::error_code RenameTo(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return LastError();
        path_.clear();
        return {};
    }

  private:
    std::string path_;
    platform::UniqueFd file_;
};

// Makes a rename in the folder survive a crash.
std::error_code SyncFolder(const std::string& folder) {
    const platform::UniqueFd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle || ::fsync(handle.Get()) != 0) return LastError();
    return {};
}

std::error_code ReplaceProfile(const std::string& content) {
    const std::string folder = ProfileFolderPath();
    if (std::error_code failed = CreateFolders(folder)) return failed;
    PendingFile pending(folder);
    if (!pending.Created()) return LastError();
    if (std::error_code failed = pending.Fill(content)) return failed;
    if (std::error_code failed = pending.RenameTo(folder + "profile")) return failed;
    return SyncFolder(folder);
}

std::string ProfilePath() {
    return GetProfileFolder() + "profile";
}

}  // namespace

std::string GetProfileFolder() {
    std::string folder = ProfileFolderPath();
    // Failures show later, as a file that does not open.
    CreateFolders(folder);
    return folder;
}

std::string ReadProfile() {
    const platform::UniqueFd file = platform::OpenFileForReading(ProfilePath());
    if (!file) return {};
    // A read error ends the content early, which then fails to decrypt.
    std::string content;
    platform::ReadBlocksUntilEnd(file.Get(), kProfileReadBlock,
                                 [&content](const char* bytes, std::size_t size) {
                                     content.append(bytes, size);
                                     return content.size() <= kLargestProfile;
                                 });
    if (content.size() > kLargestProfile) return {};
    return AesCbcDecryptBase64(content, orsinel::build::kProfileKey, orsinel::build::kProfileIv)
        .value_or(std::string());
}

std::error_code WriteProfile(const std::string& document) {
    return ReplaceProfile(
        AesCbcEncryptBase64(document, orsinel::build::kProfileKey, orsinel::build::kProfileIv));
}

std::error_code ClearProfile() {
    return WriteProfile(std::string());
}

std::error_code RemoveProfile() {
    // A path through something that is no folder holds no profile either.
    if (::unlink(ProfilePath().c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return LastError();
    }
    return {};
}

std::string ReadAccessToken() {
    const std::string document = ReadProfile();
    if (document.empty()) return {};
    std::string token;
    readJsonFileReturn found = kJsonNothingHandled;
    ParseJsonText(document, [&](rapidjson::Document& root, readJsonFileReturn&) {
        if (root.HasParseError() || !root.IsObject()) return;
        const rapidjson::Value* info = FindObjectMember(root, "PasswordLoginOauthInfo");
        if (info != nullptr && ReadStringMember(*info, "access_token", token)) found = kJsonHandled;
    });
    return found == kJsonHandled ? token : std::string();
}
