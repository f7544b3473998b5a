#pragma once

#include <cstdint>
#include <string>

#include "store_client/plugins/platform_service.h"
#include "store_client/plugins/upload_records.h"
#include "store_client/profile/json_text.h"

// The outcome of the temporary-credentials answer and the credentials themselves.
struct S3UploadGrant {
    std::uint64_t errorCode = 0;
    std::string msg;
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string sessionToken;
    // Prefix of the S3 object key.
    std::string uploadPath;
    std::string bucket;
    std::string region;
};

namespace platform_service {

// The failure text of an upload whose file changed after it was opened: the store would be sent,
// or was sent, bytes other than those it was told of.
inline constexpr char kFileChangedText[] = "The file changed while it was being uploaded.";

// Carries one build upload through the store: asks where the file goes, transfers it ("HTTP"
// or "SLICE"), reports the outcome to the store. Both outcomes reach the main thread as calls
// of the virtual result callbacks; an upload that reaches the transfer delivers exactly one
// OnUploadFinish. One upload at a time. The file is sent only while it is still the one that
// was described: a change before or during the transfer makes the upload fail.
class UploadServicePlugin : public PlatformService {
  public:
    // Both always true; the request is queued, never sent on the calling thread.
    bool GetUploadUrlFromHttp(UploadInfo info);
    bool GetUploadUrlFromS3SDK(UploadInfo info);

    // On the main thread; the plugin's own bodies do nothing.
    virtual void OnGetUploadUrlFinish(const int& code, const std::string& message);
    virtual void OnUploadFinish(const UploadResult& result);

    // Completions of the transfer and of the status report, on pool threads.
    void PraseUploadFileResult(bool failed, std::string text);
    void PraseUpdateUploadStatusResult(bool failed, std::string text);

  protected:
    // Completions of the two address requests, on pool threads.
    void PraseGetUploadUrlFromHttpResult(bool failed, std::string text);
    void PraseGetUploadUrlFromS3SDKResult(bool failed, std::string text);

    void ReadUploadUrlResponse(rapidjson::Document& document, readJsonFileReturn& status);
    void ReadS3UploadGrantResponse(rapidjson::Document& document, readJsonFileReturn& status);

    UploadInfo uploadInfo;
    UploadResult uploadResult;
    S3UploadGrant uploadGrant;

  private:
    using AnswerReader = void (UploadServicePlugin::*)(rapidjson::Document&, readJsonFileReturn&);

    // What both address handlers do before the transfer: turns the request's outcome and the
    // answer into code and msg and posts them. True when the transfer may start.
    bool SettleUploadAddress(bool failed, std::string text, AnswerReader reader,
                             std::uint64_t& code, std::string& msg);
    void RequestUploadAddress(UploadInfo info, const char* path,
                              void (UploadServicePlugin::*handler)(bool, std::string));
    // True while the request's open file is unchanged since it was opened.
    bool FileStillDescribed() const;
    void PostGetUploadUrlFinish(std::uint64_t code, const std::string& message);
    void PostUploadFinish(const UploadResult& result);
};

}  // namespace platform_service
