#include "store_client/profile/login_profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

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

// A pending profile's name: "profile." and six letters or digits, as mkstemp makes them.
constexpr char kPendingPrefix[] = "profile.";
constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kPendingSuffixLength = 6;
constexpr int kNamingAttempts = 100;

bool IsPendingName(const char* name) {
    const std::size_t prefix = sizeof kPendingPrefix - 1;
    if (std::strncmp(name, kPendingPrefix, prefix) != 0) return false;
    const char* suffix = name + prefix;
    return std::strlen(suffix) == kPendingSuffixLength &&
           std::strspn(suffix, kNameCharacters) == kPendingSuffixLength;
}

// A run ended by a kill or a power cut between naming its pending profile and renaming it into
// place leaves a whole token under that name; every later write removes such copies first.
void RemoveStaleCopies(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder.c_str()), &::closedir);
    if (!entries) return;
    while (const dirent* entry = ::readdir(entries.get())) {
        if (IsPendingName(entry->d_name)) ::unlinkat(::dirfd(entries.get()), entry->d_name, 0);
    }
}

// The new profile, written into a file without a name (O_TMPFILE), so that a run that ends
// while it is written or flushed leaves no copy of the token behind; only once complete is it
// linked in under a pending name and renamed over the profile. Where the file system has no
// unnamed files it is named from the start. A named file is removed again unless it has been
// renamed into place.
class PendingFile {
  public:
    explicit PendingFile(const std::string& folder) : folder_(folder) {
        file_.Reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode));
        if (file_ || (errno != EOPNOTSUPP && errno != EISDIR)) return;
        path_ = folder + kPendingPrefix + std::string(kPendingSuffixLength, 'X');
        file_.Reset(::mkostemp(path_.data(), O_CLOEXEC));
        if (!file_) path_.clear();
    }
    ~PendingFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Created() const { return file_.Valid(); }

    // Mode, content and a flush to the disk.
    std::error_code Fill(const std::string& content) {
        errno = 0;  // a write that takes no byte sets none
        if (::fchmod(file_.Get(), kFileMode) != 0 ||
            !platform::WriteAll(file_.Get(), content.data(), content.size()) ||
            ::fsync(file_.Get()) != 0) {
            return LastError();
        }
        return {};
    }

    // Names the file, then closes it: the close's error may be the first news of a failed
    // write-back.
    std::error_code NameAndClose() {
        if (std::error_code failed = Name()) return failed;
        if (::close(file_.Release()) != 0) return LastError();
        return {};
    }

    std::error_code RenameTo(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return LastError();
        path_.clear();
        return {};
    }

  private:
    std::error_code Name() {
        if (!path_.empty()) return {};
        // Linking a descriptor itself needs a capability; its entry in /proc needs none.
        const std::string self = "/proc/self/fd/" + std::to_string(file_.Get());
        std::minstd_rand pick(static_cast<std::uint_fast32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid()));
        std::uniform_int_distribution<std::size_t> character(0, sizeof kNameCharacters - 2);
        for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
            std::string path = folder_ + kPendingPrefix;
            for (std::size_t i = 0; i < kPendingSuffixLength; ++i) {
                path += kNameCharacters[character(pick)];
            }
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                path_ = std::move(path);
                return {};
            }
            if (errno != EEXIST) return LastError();
        }
        return std::error_code(EEXIST, std::system_category());
    }

    std::string folder_;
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
    RemoveStaleCopies(folder);
    PendingFile pending(folder);
    if (!pending.Created()) return LastError();
    if (std::error_code failed = pending.Fill(content)) return failed;
    if (std::error_code failed = pending.NameAndClose()) return failed;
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
