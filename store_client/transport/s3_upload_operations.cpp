// The "SLICE" operations of the dispatcher and of the HTTPS client.
#include <memory>
#include <system_error>
#include <utility>

#include "store_client/transport/base_http_client.h"
#include "store_client/transport/http_client_for_thread_pool.h"
#include "store_client/transport/s3_transfer_uploader.h"

// UploadInfo is taken by value and moved into a mutable lambda, so DoS3Upload can move it once
// more into the shared_ptr the transfer needs.
void BaseHttpClientForThreadPool::S3Upload(platform_service::UploadInfo upload_info,
                                           std::string access_key_id, std::string secret_access_key,
                                           std::string session_token, std::string bucket,
                                           std::string upload_path, std::string region,
                                           RequestCallback callback) {
    // If the pool refuses the task, Commit reports failure through callback on this thread and
    // nothing is uploaded.
    Commit(
        [upload_info = std::move(upload_info), access_key_id = std::move(access_key_id),
         secret_access_key = std::move(secret_access_key), session_token = std::move(session_token),
         bucket = std::move(bucket), upload_path = std::move(upload_path),
         region = std::move(region), callback]() mutable {
            DoS3Upload(upload_info, access_key_id, secret_access_key, session_token, bucket,
                       upload_path, region, callback);
        },
        callback);
}

// Runs on a pool worker and holds it for the whole transfer, retry included.
void BaseHttpClientForThreadPool::DoS3Upload(
    platform_service::UploadInfo& upload_info, const std::string& access_key_id,
    const std::string& secret_access_key, const std::string& session_token,
    const std::string& bucket, const std::string& upload_path, const std::string& region,
    const RequestCallback& callback) {
    // Shared: the credential refresh reaches the client from the transfer's threads.
    auto http_client = std::make_shared<BaseHttpClient>();
    auto upload_info_ptr = std::make_shared<platform_service::UploadInfo>(std::move(upload_info));
    http_client->S3Upload(upload_info_ptr, access_key_id, secret_access_key, session_token, bucket,
                          upload_path, region, callback);
}

void BaseHttpClient::S3Upload(std::shared_ptr<platform_service::UploadInfo> upload_info,
                              const std::string& access_key_id,
                              const std::string& secret_access_key,
                              const std::string& session_token, const std::string& bucket,
                              const std::string& upload_path, const std::string& region,
                              const RequestCallback& callback) {
    // shared_from_this requires the object to be owned by a shared_ptr, which DoS3Upload provides;
    // without one it throws std::bad_weak_ptr.
    std::shared_ptr<BaseHttpClient> http_shared_ptr = shared_from_this();
    // The transfer gets only a weak pointer; this local shared_ptr is what keeps the client alive
    // until the upload returns.
    std::weak_ptr<BaseHttpClient> http_weak_ptr = http_shared_ptr;
    // Starting at 1 makes a thrown system_error report a failed request.
    int result = 1;
    // Empty unless threads failed to start, so on both success and transfer failure the callback
    // gets an empty text.
    std::string failure;
    try {
        result = S3UploadWithSdk(std::move(upload_info), access_key_id, secret_access_key,
                                 session_token, bucket, upload_path, region, http_weak_ptr);
    } catch (const std::system_error& error) {
        // The transfer's threads could not all be started, so nothing was sent.
        failure = ThreadStartFailureText(error.code());
    }
    if (callback) {
        // failed is true for any nonzero result: 1 from a transfer that did not complete, or the
        // untouched 1 after an exception.
        callback(result != 0, std::move(failure));
    }
}
