/*
 * Runs one build upload as three network steps, each queued on the HTTP pool and started from the
 * previous step's completion: the address request (a pre-signed URL or temporary S3 credentials),
 * the transfer, then the status report. The request lives in uploadInfo and the answers in
 * uploadResult and uploadGrant, which the chained pool-thread handlers write in turn. The main
 * thread only sees copies posted through the command controller. Each handler captures the raw
 * plugin pointer, so the plugin must outlive its last callback.
 */
#include "store_client/plugins/upload_service_plugin.h"

#include <functional>
#include <optional>
#include <utility>

#include "cli_app/entry/command_controller.h"
#include "orsinel/build_config.h"
#include "platform/regular_file.h"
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

// The token is read again for every request, so each request carries whatever token is stored when
// it is sent.
std::string BearerAuthorization() {
    return "bearer " + ReadAccessToken();
}

std::string AddressRequestFailureText(std::string text) {
    return text == "Unauthorized" ? kUnauthorizedText : std::move(text);
}

// A store error counts here only with a "msg" string; a negative code is kept in two's
// complement.
bool ReadStoreError(const rapidjson::Value& answer, std::uint64_t& code, std::string& msg) {
    const std::optional<StoreError> error = FindStoreError(answer);
    // A store error whose msg is not a string is not recognized, so the reader goes on to look for
    // "data".
    if (!error || !error->message->IsString()) {
        return false;
    }
    // e.g. errorCode -3 is stored as 18446744073709551613; any nonzero int32 stays nonzero, and
    // SettleUploadAddress relies on that.
    code = static_cast<std::uint64_t>(static_cast<std::int64_t>(error->code));
    msg.assign(error->message->GetString(), error->message->GetStringLength());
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
    // Stored before the body is built, because the body is serialized from this member and the
    // later handlers read the file from it.
    uploadInfo = std::move(info);
    BaseHttpClientForThreadPool::GetInstance()->HttpPostJson(
        orsinel::build::kStoreHost, path, BearerAuthorization(), BuildUploadAddressBody(uploadInfo),
        [this, handler](bool failed, std::string text) {
            (this->*handler)(failed, std::move(text));
        });
}

void UploadServicePlugin::PraseGetUploadUrlFromHttpResult(bool failed, std::string text) {
    // The address outcome has already been posted; a nonzero code ends the run here, and no
    // OnUploadFinish follows.
    if (!SettleUploadAddress(failed, std::move(text), &UploadServicePlugin::ReadUploadUrlResponse,
                             uploadResult.code, uploadResult.msg)) {
        return;
    }
    // A changed file skips the transfer but still goes through PraseUploadFileResult, so the store
    // receives a failed status report and OnUploadFinish carries the failure.
    if (!FileStillDescribed()) {
        PraseUploadFileResult(true, kFileChangedText);
        return;
    }
    BaseHttpClientForThreadPool::GetInstance()->HttpPutFile(
        uploadInfo.file, uploadInfo.file->Size(), uploadResult.uploadUrl,
        [this](bool put_failed, std::string put_text) {
            PraseUploadFileResult(put_failed, std::move(put_text));
        });
}

void UploadServicePlugin::PraseGetUploadUrlFromS3SDKResult(bool failed, std::string text) {
    // This path settles into uploadGrant's errorCode and msg; only the grant's buildCode lands in
    // uploadResult, for the status report.
    if (!SettleUploadAddress(failed, std::move(text),
                             &UploadServicePlugin::ReadS3UploadGrantResponse, uploadGrant.errorCode,
                             uploadGrant.msg)) {
        return;
    }
    if (!FileStillDescribed()) {
        PraseUploadFileResult(true, kFileChangedText);
        return;
    }
    BaseHttpClientForThreadPool::GetInstance()->S3Upload(
        uploadInfo, uploadGrant.accessKeyId, uploadGrant.secretAccessKey, uploadGrant.sessionToken,
        uploadGrant.bucket, uploadGrant.uploadPath, uploadGrant.region,
        [this](bool transfer_failed, std::string transfer_text) {
            PraseUploadFileResult(transfer_failed, std::move(transfer_text));
        });
}

bool UploadServicePlugin::SettleUploadAddress(bool failed, std::string text, AnswerReader reader,
                                              std::uint64_t& code, std::string& msg) {
    if (failed) {
        code = kRequestFailed;
        msg = AddressRequestFailureText(std::move(text));
    } else {
        code = 0;
        // The lambda writes the reader's result into this local and ignores ParseJsonText's own
        // status. So parsed stays kJsonHandled for any non-empty text, and the local is left at
        // kJsonNothingHandled when the text is empty and the reader never ran.
        readJsonFileReturn status = kJsonNothingHandled;
        const readJsonFileReturn parsed = ParseJsonText(
            text, [this, reader, &status](rapidjson::Document& document, readJsonFileReturn&) {
                (this->*reader)(document, status);
            });
        if (parsed == kJsonHandled && status == kJsonHandled) {
            msg.clear();
        } else if (status == kJsonAnswerFailed) {
            // Stopped without a store error: the grant lacks "data" or one of its members.
            if (code == 0) {
                // code is still 0 only when the reader stopped without a store error. A store
                // error such as {"errorCode":7,"msg":"x"} was already written into code and msg
                // through the same references, and it is kept.
                code = kGrantIncomplete;
                msg = kGrantIncompleteText;
            }
        } else {
            // Empty text, a parse error, a non-object root, or an HTTP answer lacking data or a
            // string files[0] all give 1002. The HTTP reader never reports a missing grant, so
            // 1001 comes only from the S3 path.
            code = kUnusableAnswer;
            msg = kUnusableAnswerText;
        }
    }
    // Posted on every path, success included, before the caller decides whether to transfer.
    PostGetUploadUrlFinish(code, msg);
    return code == 0;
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
    const rapidjson::Value* data = FindObjectMember(document, "data");
    if (data == nullptr) {
        return;
    }
    // Only the first entry of files is used, and it must be a string; e.g.
    // {"data":{"files":["u"],"buildCode":"b"}} gives uploadUrl "u" and buildCode "b".
    const auto files = data->FindMember("files");
    if (files == data->MemberEnd() || !files->value.IsArray() || files->value.Empty() ||
        !files->value[0].IsString()) {
        return;
    }
    const rapidjson::Value& url = files->value[0];
    uploadResult.uploadUrl.assign(url.GetString(), url.GetStringLength());
    // buildCode is optional here, unlike in the S3 grant.
    ReadStringMember(*data, "buildCode", uploadResult.buildCode);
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
    const rapidjson::Value* data = FindObjectMember(document, "data");
    if (data == nullptr) {
        // Unlike in the HTTP reader, a missing data object counts as a failed grant, which becomes
        // 1001.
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
        // Every member is required; reading stops at the first missing or non-string one, leaving
        // those before it already written.
        if (!ReadStringMember(*data, name, *target)) {
            status = kJsonAnswerFailed;
            return;
        }
    }
    status = kJsonHandled;
}

bool UploadServicePlugin::FileStillDescribed() const {
    // A null file counts as changed, so an upload without an open file fails instead of
    // transferring.
    return uploadInfo.file && uploadInfo.file->Unchanged();
}

void UploadServicePlugin::PraseUploadFileResult(bool failed, std::string text) {
    // A changed file fails the upload whatever the transfer reports: what was sent is not, or
    // may not be, the build the store was told of.
    if (!FileStillDescribed()) {
        failed = true;
        text = kFileChangedText;
    }
    if (failed) {
        uploadResult.code = kRequestFailed;
        uploadResult.msg = std::move(text);
    } else {
        uploadResult.code = 0;
        uploadResult.msg.clear();
    }
    // Taken before the status report is committed: its handler may run at once.
    const UploadResult transfer_outcome = uploadResult;
    // success is the negation of the final failed flag, so a changed file is reported to the store
    // as unsuccessful.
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
        // A successful transfer whose status report fails still ends as 999, carrying the report's
        // text.
        uploadResult.code = kRequestFailed;
        uploadResult.msg = std::move(text);
    } else {
        uploadResult.msg.clear();
    }
    PostUploadFinish(uploadResult);
}

void UploadServicePlugin::PostGetUploadUrlFinish(std::uint64_t code, const std::string& message) {
    // The stored code is narrowed to int, which on the usual two's-complement targets turns a
    // stored -3 back into -3.
    const int delivered_code = static_cast<int>(code);
    // message is copied into the task because it refers to uploadResult.msg or uploadGrant.msg,
    // which the next pool step may overwrite before the main thread runs.
    brinde::CommandController::GetInstance()->Post(
        [this, delivered_code, message] { OnGetUploadUrlFinish(delivered_code, message); });
}

void UploadServicePlugin::PostUploadFinish(const UploadResult& result) {
    brinde::CommandController::GetInstance()->Post([this, result] { OnUploadFinish(result); });
}

}  // namespace platform_service
