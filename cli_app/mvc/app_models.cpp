#include "cli_app/mvc/app_models.h"

#include <utility>

#include "cli_app/inspection/apk_info.h"
#include "cli_app/inspection/file_facts.h"
#include "cli_app/mvc/command_ids.h"
#include "platform/own_folder.h"
#include "platform/regular_file.h"
#include "store_client/profile/login_profile.h"

namespace brinde {

namespace {

constexpr std::int32_t kApkPlatform = 3;
constexpr std::int64_t kApkInfoRefusal = 1010;
// The code of a failure told by its text, which a failed transfer and a change found during
// the sending also give.
constexpr std::int64_t kFailureCode = 999;
constexpr char kApkInfoRefusalText[] = "Failed to get apk information!";
constexpr char kSignatureRefusalText[] =
    "Failed to obtain the application signature information, please check the application "
    "signature information.";

void Refuse(framework::Variant& result, std::int64_t code, const char* text) {
    result["err_code"] = framework::Variant(code);
    result["err_info"] = framework::Variant(text);
}

framework::Variant ResultObject(std::int64_t code, const std::string& msg) {
    framework::Variant value(framework::Variant::Object);
    value["err_code"] = framework::Variant(code);
    value["err_info"] = framework::Variant(msg);
    return value;
}

// The badging and signing facts of an APK; returns the refusal code, or 0, with the text of a
// failure the local system caused in `failure`.
std::int64_t DescribeApk(const std::string& path, platform_service::FileDescription& file,
                         std::string& failure) {
    if (!GetApkInfo(path, file.version, file.versionCode, file.packageName, file.sdkVersion,
                    file.permissions)) {
        return kApkInfoRefusal;
    }
    return GetApkSignature(path, file.sign, file.signType, failure);
}

// Why the login profile's folder must not be read: a link, another user's folder, or one that
// others may write to; empty when it may be. A folder that cannot be had at all leaves the token
// empty, as it always has.
std::string RefusedProfileFolder() {
    std::error_code unusable;
    OpenProfileFolder(unusable);
    if (!platform::IsFolderRefusal(unusable)) return {};
    return "cannot read the login profile: " + unusable.message();
}

}  // namespace

bool AccountModel::HandleAction(std::int32_t action, framework::Variant* params,
                                framework::Variant*) {
    return action == kModelAction && Login(params);
}

bool AccountModel::Login(framework::Variant* params) {
    if (params == nullptr) return false;
    AccountInfo account;
    account.username = params->GetString("username", "");
    account.password = params->GetString("password", "");
    return PasswordLogin(account);
}

void AccountModel::OnPasswordFinish(const platform_service::PasswordLoginResult& result) {
    AccountServicePlugin::OnPasswordFinish(result);
    // The stored outcome, which a profile that could not be saved has turned into a failure.
    framework::Variant value = ResultObject(loginResult.code, loginResult.msg);
    if (!profileNotRemoved.empty()) value["profile_kept"] = framework::Variant(profileNotRemoved);
    Notify(kRequestFinishedEvent, &value);
}

bool UploadModel::HandleAction(std::int32_t action, framework::Variant* params,
                               framework::Variant* result) {
    return action == kModelAction && Upload(params, result);
}

bool UploadModel::Upload(framework::Variant* params, framework::Variant* result) {
    if (params == nullptr || result == nullptr) return false;
    if (const std::string refused = RefusedProfileFolder(); !refused.empty()) {
        Refuse(*result, kFailureCode, refused.c_str());
        return false;
    }
    const std::int32_t platform = params->GetInt("upload_target_platform", 0);
    platform_service::UploadInfo info;
    info.appId = params->GetString("app_id", "");
    info.filePath = params->GetString("upload_path", "");
    // The view found a regular file there a moment ago: one that is gone now has changed.
    info.file = platform::RegularFile::Open(info.filePath);
    if (!info.file) {
        Refuse(*result, kFailureCode, platform_service::kFileChangedText);
        return false;
    }
    platform_service::FileDescription& file = info.fileDescription;
    file.fileName = GetFileName(info.filePath);
    file.fileSize = std::to_string(info.file->Size());
    file.md5 = GetFileMd5(*info.file);
    if (platform == kApkPlatform) {
        std::string failure;
        const std::int64_t refusal = DescribeApk(info.filePath, file, failure);
        if (refusal != 0) {
            Refuse(*result, refusal,
                   refusal == kApkNotInspected  ? failure.c_str()
                   : refusal == kApkInfoRefusal ? kApkInfoRefusalText
                                                : kSignatureRefusalText);
            return false;
        }
    }
    // The description holds only if the file held still while it was read; the store is not
    // asked for an address for a build that was never described.
    if (!info.file->Unchanged()) {
        Refuse(*result, kFailureCode, platform_service::kFileChangedText);
        return false;
    }
    info.transferProtocol = params->GetInt("transfer_protocol", 0);
    switch (info.transferProtocol) {
        case kSliceProtocol:
            return GetUploadUrlFromS3SDK(info);
        case kHttpProtocol:
            return GetUploadUrlFromHttp(info);
        default:
            return false;
    }
}

void UploadModel::OnGetUploadUrlFinish(const int& code, const std::string& msg) {
    framework::Variant value = ResultObject(code, msg);
    Notify(kRequestFinishedEvent, &value);
}

void UploadModel::OnUploadFinish(const platform_service::UploadResult& result) {
    // The low 32 bits, read as signed: the codes in use (0, 999, the store's) pass unchanged.
    const auto code = static_cast<std::int32_t>(static_cast<std::uint32_t>(result.code));
    framework::Variant value = ResultObject(code, result.msg);
    value["build_code"] = framework::Variant(result.buildCode);
    Notify(kUploadFinishedEvent, &value);
}

bool EmptyModel::HandleAction(std::int32_t, framework::Variant*, framework::Variant*) {
    return false;
}

bool EmptyModel::HandleQuery(std::int32_t, framework::Variant*, framework::Variant*) {
    return false;
}

}  // namespace brinde
