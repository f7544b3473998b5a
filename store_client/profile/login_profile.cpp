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
#include "platform/own_folder.h"
#include "platform/single_instance.h"
#include "platform/user_folders.h"
#include "store_client/profile/json_text.h"
#include "store_client/profile/profile_cipher.h"

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Far above the longest profile a store's token makes; anything larger is damaged.
constexpr std::size_t kLargestProfile = 1 << 20;
constexpr std::size_t kProfileReadBlock = 40960;
constexpr char kProfileName[] = "profile";

std::string ProfileFolderPath() {
    return platform::LocalAppDataFolder() + "/Zervik/Profile/";
}

// Creates every missing folder of `path` (which ends with "/") with mode 0700, whatever the
// umask; the per-user data folder itself may not exist yet in a fresh home. Returns the first
// failure other than an existing folder: every folder below it is missing too.
std::error_code CreateFolders(const std::string& path) {
    for (auto slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!platform::MakeFolder(path.substr(0, slash), kFolderMode) && errno != EEXIST) {
            return platform::LastError();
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
// place leaves a whole token under that name, which the next write removes. Only the holder of
// the instance lock may: without it another run may be between those two steps right now.
void RemoveStaleCopies(int folder) {
    if (!platform::HoldsInstanceLock()) return;
    const int listing = ::dup(folder);
    if (listing < 0) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing), &::closedir);
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        if (IsPendingName(entry->d_name)) ::unlinkat(folder, entry->d_name, 0);
    }
}

// The new profile, written into a file without a name (O_TMPFILE), so that a run that ends
// while it is written or flushed leaves no copy of the token behind; only once complete is it
// linked in under a pending name and renamed over the profile. Where the file system has no
// unnamed files, or no /proc shows the file so that it can be named, it is named from the
// start. A named file is removed again unless it has been renamed into place.
class PendingFile {
  public:
    explicit PendingFile(int folder) : folder_(folder) {
        file_.Reset(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode));
        if (file_ && CanBeNamed()) return;
        if (!file_ && errno != EOPNOTSUPP && errno != EISDIR) {
            not_created_ = platform::LastError();
            return;
        }
        file_.Reset();
        not_created_ = TryPendingNames([this](const std::string& name) {
            file_.Reset(::openat(folder_, name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
            return file_.Valid();
        });
    }
    ~PendingFile() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Why there is no file to write, or none.
    const std::error_code& NotCreated() const { return not_created_; }

    // Mode, content and a flush to the disk.
    std::error_code Fill(const std::string& content) {
        errno = 0;  // a write that takes no byte sets none
        if (!MakePrivate() || !platform::WriteAll(file_.Get(), content.data(), content.size()) ||
            ::fsync(file_.Get()) != 0) {
            return platform::LastError();
        }
        return {};
    }

    // Names the file, then closes it: the close's error may be the first news of a failed
    // write-back.
    std::error_code NameAndClose() {
        if (std::error_code failed = Name()) return failed;
        if (::close(file_.Release()) != 0) return platform::LastError();
        return {};
    }

    std::error_code RenameTo(const char* target) {
        if (::renameat(folder_, name_.c_str(), folder_, target) != 0) return platform::LastError();
        name_.clear();
        return {};
    }

  private:
    // Linking a descriptor itself needs a capability; its entry in /proc needs none.
    std::string SelfPath() const { return "/proc/self/fd/" + std::to_string(file_.Get()); }

    bool CanBeNamed() const {
        struct stat entry {};
        return ::lstat(SelfPath().c_str(), &entry) == 0;
    }

    // A file system without modes (vfat) may have no fchmod at all; the file it made with the
    // mode asked for is as good, one that others may read is not.
    bool MakePrivate() {
        if (::fchmod(file_.Get(), kFileMode) == 0) return true;
        const int refused = errno;
        struct stat info {};
        if (::fstat(file_.Get(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
            return true;
        }
        errno = refused;
        return false;
    }

    template <typename Attempt>
    std::error_code TryPendingNames(Attempt attempt) {
        std::minstd_rand pick(static_cast<std::uint_fast32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid()));
        std::uniform_int_distribution<std::size_t> character(0, sizeof kNameCharacters - 2);
        for (int tries = 0; tries < kNamingAttempts; ++tries) {
            std::string name = kPendingPrefix;
            for (std::size_t i = 0; i < kPendingSuffixLength; ++i) {
                name += kNameCharacters[character(pick)];
            }
            if (attempt(name)) {
                name_ = std::move(name);
                return {};
            }
            if (errno != EEXIST) return platform::LastError();
        }
        return std::error_code(EEXIST, std::system_category());
    }

    std::error_code Name() {
        if (!name_.empty()) return {};
        const std::string self = SelfPath();
        return TryPendingNames([this, &self](const std::string& name) {
            return ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
    }

    const int folder_;
    std::string name_;
    platform::UniqueFd file_;
    std::error_code not_created_;
};

std::error_code ReplaceProfile(const std::string& content) {
    std::error_code failed;
    const platform::UniqueFd folder = OpenProfileFolder(failed);
    if (!folder) return failed;
    RemoveStaleCopies(folder.Get());
    PendingFile pending(folder.Get());
    if ((failed = pending.NotCreated())) return failed;
    if ((failed = pending.Fill(content))) return failed;
    if ((failed = pending.NameAndClose())) return failed;
    if ((failed = pending.RenameTo(kProfileName))) return failed;
    // Makes the rename survive a crash.
    if (::fsync(folder.Get()) != 0) return platform::LastError();
    return {};
}

}  // namespace

std::string GetProfileFolder() {
    std::string folder = ProfileFolderPath();
    // Failures show later, as a folder that does not open.
    CreateFolders(folder);
    return folder;
}

platform::UniqueFd OpenProfileFolder(std::error_code& error) {
    const std::string folder = ProfileFolderPath();
    if ((error = CreateFolders(folder))) return {};
    return platform::OpenOwnFolder(folder, error);
}

std::string ReadProfile() {
    std::error_code unusable;
    const platform::UniqueFd folder = OpenProfileFolder(unusable);
    const platform::UniqueFd file =
        folder ? platform::OpenFileForReadingAt(folder.Get(), kProfileName) : platform::UniqueFd();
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
    std::error_code failed;
    const platform::UniqueFd folder = OpenProfileFolder(failed);
    // A path through something that is no folder holds no profile either.
    if (!folder) {
        return failed == std::errc::no_such_file_or_directory ||
                       failed == std::errc::not_a_directory
                   ? std::error_code()
                   : failed;
    }
    if (::unlinkat(folder.Get(), kProfileName, 0) != 0 && errno != ENOENT)
        return platform::LastError();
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
