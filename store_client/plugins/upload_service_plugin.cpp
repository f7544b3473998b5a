#include "store_client/plugins/upload_service_plugin.h"

#include <functional>
#include <utility>

#include "cli_app/entry/command_controller.h"
#include "cli_app/inspection/file_facts.h"
#include "orsinel/build_config.h"
#include "store_client/plugins/store_messages.h"
#include "store_client/profile/login_profile.h"
#include "store_client/transport/http_client_for_thread_pool.h"
#include "store_client/transport/s3_transfer_uploader.h"

namespace platform_service {

namespace {

constexpr const char kGetUploadUrlPath[] = "/api/dms/developer-content/get-upload-url";
constexpr const char kUpdateUploadStatusPath[] = "/api/dms/developer-content/update-upload-status";
constexpr std::uint64_t kRequestFailed = 999;
constexpr std::uint64_t kGrantIncomplete = 1001;
constexpr std::uint64_t kUnusableAnswer = 1002;
constexpr const char kUnauthorizedText[] = "Authentication failed, please log in again! ";
constexpr const char kGrantIncompleteText[] = "Data parsing failed !";
constexpr const char kUnusableAnswerText[] = "Something went wrong!";

std::string BearerAuthorization() {
    return "bearer " + ReadAccessToken();
}

std::string AddressRequestFailureText(std::string text) {
    return text == "Unauthorized" ? kUnauthorizedText : std::move(text);
}

// A store error is a nonzero "errorCode" in the signed 32-bit range together with a "msg"
// string; a negative code is kept in two's complement.
bool ReadStoreError(const rapidjson::Value& answer, std::uint64_t& code, std::string& msg) {
    const auto error_code = answer.FindMember("errorCode");
    const auto message = answer.FindMember("msg");
    if (error_code == answer.MemberEnd() || !error_code->value.IsInt() ||
        error_code->value.GetInt() == 0 || message == answer.MemberEnd() ||
        !message->value.IsString()) {
        return false;
    }
    code = static_cast<std::uint64_t>(static_cast<std::int64_t>(error_code->value.GetInt()));
    msg.assign(message->value.GetString(), message->value.GetStringLength());
    return true;
}

bool CopyStringMember(const rapidjson::Value& object, const char* name, std::string& target) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return false;
    }
    target.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

}  // namespace

bool UploadServicePlugin::GetUploadUrlFromHttp(UploadInfo info) {
    RequestUploadAddress(std::move(info), kGetUploadUrlPath,
                         &UploadServicePlugin::PraseGetUploadUrlFromHttpResult);
    return true;
}

bool UploadServicePlugin::GetUploadUrlFromS3SDK(UploadInfo info) {
    RequestUploadAddress(std::move(info), kTemUploadInfoPath,
                         &UploadServicePlugin::PraseGetUploadUrlFromS3SDKResult);
    return true;
}

void UploadServicePlugin::OnGetUploadUrlFinish(const int&, const std::string&) {}

void UploadServicePlugin::OnUploadFinish(const UploadResult&) {}

void UploadServicePlugin::RequestUploadAddress(UploadInfo info, const char* path,
                                               void (UploadServicePlugin::*handler)(bool,
                                                                                    std::string)) {
    uploadInfo = std::move(info);
    BaseHttpClientForThreadPool::GetInstance()->HttpPostJson(
        orsinel::build::kStoreHost, path, BearerAuthorization(), BuildUploadAddressBody(uploadInfo),
        [this, handler](bool failed, std::string text) {
            (this->*handler)(failed, std::move(text));
        });
}

void UploadServicePlugin::PraseGetUploadUrlFromHttpResult(bool failed, std::string text) {
    if (failed) {
        uploadResult.code = kRequestFailed;
        uploadResult.msg = AddressRequestFailureText(std::move(text));
    } else {
        uploadResult.code = 0;
        readJsonFileReturn status = kJsonNothingHandled;
        const readJsonFileReturn parsed = ParseJsonText(
            text, [this, &status](rapidjson::Document& document, readJsonFileReturn&) {
                ReadUploadUrlResponse(document, status);
            });
        if (parsed == kJsonHandled && status == kJsonHandled) {
            uploadResult.msg.clear();
        } else if (status != kJsonAnswerFailed) {
            uploadResult.code = kUnusableAnswer;
            uploadResult.msg = kUnusableAnswerText;
        }
    }
    PostGetUploadUrlFinish(uploadResult.code, uploadResult.msg);
    if (uploadResult.code != 0) {
        return;
    }
    BaseHttpClientForThreadPool::GetInstance()->HttpPutFile(
        uploadInfo.filePath, GetFileSize(uploadInfo.filePath), uploadResult.uploadUrl,
        [this](bool put_failed, std::string put_text) {
            PraseUploadFileResult(put_failed, std::move(put_text));
        });
}

void UploadServicePlugin::PraseGetUploadUrlFromS3SDKResult(bool failed, std::string text) {
    if (failed) {
        uploadGrant.errorCode = kRequestFailed;
        uploadGrant.msg = AddressRequestFailureText(std::move(text));
    } else {
        uploadGrant.errorCode = 0;
        readJsonFileReturn status = kJsonNothingHandled;
        const readJsonFileReturn parsed = ParseJsonText(
            text, [this, &status](rapidjson::Document& document, readJsonFileReturn&) {
                ReadS3UploadGrantResponse(document, status);
            });
        if (parsed == kJsonHandled && status == kJsonHandled) {
            uploadGrant.msg.clear();
        } else if (status == kJsonAnswerFailed) {
            if (uploadGrant.errorCode == 0) {
                uploadGrant.errorCode = kGrantIncomplete;
                uploadGrant.msg = kGrantIncompleteText;
            }
        } else {
            uploadGrant.errorCode = kUnusableAnswer;
            uploadGrant.msg = kUnusableAnswerText;
        }
    }
    PostGetUploadUrlFinish(uploadGrant.errorCode, uploadGrant.msg);
    if (uploadGrant.errorCode != 0) {
        return;
    }
    BaseHttpClientForThreadPool::GetInstance()->S3Upload(
        uploadInfo, uploadGrant.accessKeyId, uploadGrant.secretAccessKey, uploadGrant.sessionToken,
        uploadGrant.bucket, uploadGrant.uploadPath, uploadGrant.region,
        [this](bool transfer_failed, std::string transfer_text) {
            PraseUploadFileResult(transfer_failed, std::move(transfer_text));
        });
}

void UploadServicePlugin::ReadUploadUrlResponse(rapidjson::Document& document,
                                                readJsonFileReturn& status) {
    if (document.HasParseError() || !document.IsObject()) {
        return;
    }
    if (ReadStoreError(document, uploadResult.code, uploadResult.msg)) {
        status = kJsonAnswerFailed;
        return;
    }
    const auto data = document.FindMember("data");
    if (data == document.MemberEnd() || !data->value.IsObject()) {
        return;
    }
    const auto files = data->value.FindMember("files");
    if (files == data->value.MemberEnd() || !files->value.IsArray() || files->value.Empty() ||
        !files->value[0].IsString()) {
        return;
    }
    const rapidjson::Value& url = files->value[0];
    uploadResult.uploadUrl.assign(url.GetString(), url.GetStringLength());
    CopyStringMember(data->value, "buildCode", uploadResult.buildCode);
    status = kJsonHandled;
}

void UploadServicePlugin::ReadS3UploadGrantResponse(rapidjson::Document& document,
                                                    readJsonFileReturn& status) {
    if (document.HasParseError() || !document.IsObject()) {
        return;
    }
    if (ReadStoreError(document, uploadGrant.errorCode, uploadGrant.msg)) {
        status = kJsonAnswerFailed;
        return;
    }
    const auto data = document.FindMember("data");
    if (data == document.MemberEnd() || !data->value.IsObject()) {
        status = kJsonAnswerFailed;
        return;
    }
    const std::pair<const char*, std::string*> members[] = {
        {"accessKeyId", &uploadGrant.accessKeyId},
        {"buildCode", &uploadResult.buildCode},
        {"secretAccessKey", &uploadGrant.secretAccessKey},
        {"sessionToken", &uploadGrant.sessionToken},
        {"uploadPath", &uploadGrant.uploadPath},
        {"bucket", &uploadGrant.bucket},
        {"region", &uploadGrant.region},
    };
    for (const auto& [name, target] : members) {
        if (!CopyStringMember(data->value, name, *target)) {
            status = kJsonAnswerFailed;
            return;
        }
    }
    status = kJsonHandled;
}

void UploadServicePlugin::PraseUploadFileResult(bool failed, std::string text) {
    if (failed) {
        uploadResult.code = kRequestFailed;
        uploadResult.msg = std::move(text);
    } else {
        uploadResult.code = 0;
        uploadResult.msg.clear();
    }
    // Taken before the status report is committed: its handler may run at once.
    const UploadResult transfer_outcome = uploadResult;
    BaseHttpClientForThreadPool::GetInstance()->HttpPostJson(
        orsinel::build::kStoreHost, kUpdateUploadStatusPath, BearerAuthorization(),
        BuildUploadStatusBody(transfer_outcome.buildCode, !failed),
        [this, failed, transfer_outcome](bool status_failed, std::string status_text) {
            if (failed) {
                // The failure ends the run, so it waits until the store has been told.
                PostUploadFinish(transfer_outcome);
                return;
            }
            PraseUpdateUploadStatusResult(status_failed, std::move(status_text));
        });
}

void UploadServicePlugin::PraseUpdateUploadStatusResult(bool failed, std::string text) {
    // A failed transfer has posted its outcome already.
    if (uploadResult.code != 0) {
        return;
    }
    if (failed) {
        uploadResult.code = kRequestFailed;
        uploadResult.msg = std::move(text);
    } else {
        uploadResult.msg.clear();
    }
    PostUploadFinish(uploadResult);
}

void UploadServicePlugin::PostGetUploadUrlFinish(std::uint64_t code, const std::string& message) {
    const int delivered_code = static_cast<int>(code);
    brinde::CommandController::GetInstance()->Post(
        [this, delivered_code, message] { OnGetUploadUrlFinish(delivered_code, message); });
}

void UploadServicePlugin::PostUploadFinish(const UploadResult& result) {
    brinde::CommandController::GetInstance()->Post([this, result] { OnUploadFinish(result); });
}

}  // namespace platform_service
