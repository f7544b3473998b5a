#include "store_client/profile/login_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orsinel/build_config.h"
#include "platform/descriptor_io.h"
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

}  // namespace

std::string GetProfileFolder() {
    std::string folder = platform::LocalAppDataFolder() + "/Zervik/Profile/";
    CreateFolders(folder);
    return folder;
}

std::string ReadProfile() {
    const platform::UniqueFd file = platform::OpenFileForReading(ProfilePath());
    if (!file) return {};
    // A read error ends the content early, which then fails to decrypt.
    const std::string content = platform::ReadUntilEnd(file.Get());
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
    platform::WriteAll(file.Get(), encrypted.data(), encrypted.size());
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
        const rapidjson::Value* info = FindObjectMember(root, "PasswordLoginOauthInfo");
        if (info != nullptr && ReadStringMember(*info, "access_token", token)) found = kJsonHandled;
    });
    return found == kJsonHandled ? token : std::string();
}
