#include "store_client/profile/login_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "orsinel/build_config.h"
#include "platform/user_folders.h"
#include "store_client/profile/json_text.h"
#include "store_client/profile/profile_cipher.h"

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Creates every missing folder of `path` (which ends with "/"); the per-user data folder
// itself may not exist yet in a fresh home. Failures show later as a failed open.
void CreateFolders(const std::string& path) {
    for (auto slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), kFolderMode);
    }
}

std::string ProfilePath() {
    return GetProfileFolder() + "profile";
}

bool WriteAll(int fd, const std::string& text) {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::string GetProfileFolder() {
    std::string folder = platform::LocalAppDataFolder() + "/Zervik/Profile/";
    CreateFolders(folder);
    return folder;
}

std::string ReadProfile() {
    std::ifstream file(ProfilePath(), std::ios::binary);
    if (!file) return {};
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return AesCbcDecryptBase64(content, orsinel::build::kProfileKey, orsinel::build::kProfileIv)
        .value_or(std::string());
}

void WriteProfile(const std::string& document) {
    const std::string encrypted =
        AesCbcEncryptBase64(document, orsinel::build::kProfileKey, orsinel::build::kProfileIv);
    FileDescriptor file(::open(ProfilePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kFileMode));
    if (file.get() < 0) return;
    // Narrow an older file's rights before the token lands in it.
    if (::fchmod(file.get(), kFileMode) != 0 || ::ftruncate(file.get(), 0) != 0) return;
    WriteAll(file.get(), encrypted);
}

void ClearProfile() {
    WriteProfile(std::string());
}

std::string ReadAccessToken() {
    const std::string document = ReadProfile();
    if (document.empty()) return {};
    std::string token;
    readJsonFileReturn found = kJsonNothingHandled;
    ParseJsonText(document, [&](rapidjson::Document& root, readJsonFileReturn&) {
        if (root.HasParseError() || !root.IsObject()) return;
        auto info = root.FindMember("PasswordLoginOauthInfo");
        if (info == root.MemberEnd() || !info->value.IsObject()) return;
        auto member = info->value.FindMember("access_token");
        if (member == info->value.MemberEnd() || !member->value.IsString()) return;
        token.assign(member->value.GetString(), member->value.GetStringLength());
        found = kJsonHandled;
    });
    return found == kJsonHandled ? token : std::string();
}
