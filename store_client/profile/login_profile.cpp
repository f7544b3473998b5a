#include "store_client/profile/login_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orsinel/build_config.h"
#include "platform/file_system.h"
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

void WriteAll(int fd, const std::string& text) {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

// A read error ends the content early, which then fails to decrypt.
std::string ReadAll(int fd) {
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string GetProfileFolder() {
    std::string folder = platform::LocalAppDataFolder() + "/Zervik/Profile/";
    CreateFolders(folder);
    return folder;
}

std::string ReadProfile() {
    const platform::UniqueFd file = platform::OpenFileForReading(ProfilePath());
    if (!file) return {};
    const std::string content = ReadAll(file.Get());
    return AesCbcDecryptBase64(content, orsinel::build::kProfileKey, orsinel::build::kProfileIv)
        .value_or(std::string());
}

void WriteProfile(const std::string& document) {
    const std::string encrypted =
        AesCbcEncryptBase64(document, orsinel::build::kProfileKey, orsinel::build::kProfileIv);
    platform::UniqueFd file(
        ::open(ProfilePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kFileMode));
    if (!file) return;
    // Narrow an older file's rights before the token lands in it.
    if (::fchmod(file.Get(), kFileMode) != 0 || ::ftruncate(file.Get(), 0) != 0) return;
    WriteAll(file.Get(), encrypted);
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
