#pragma once

#include <cstdint>
#include <string>

#include "store_client/plugins/upload_records.h"
#include "store_client/transport/request_callback.h"

// The one door through which store requests and transfers leave the calling thread: each
// operation queues a task that runs the request on a pool worker, where the callback is called.
class BaseHttpClientForThreadPool {
  public:
    // Created on first use; never destroyed, so its workers outlive every caller. A binary
    // that does not link the transport loads it from the transport module beside it, so that
    // short runs never load the HTTPS and TLS libraries.
    static BaseHttpClientForThreadPool* GetInstance();

    virtual void HttpGet(std::string host, std::string path, RequestCallback callback) = 0;
    virtual void HttpPostJson(std::string host, std::string path, std::string authorization,
                              std::string body, RequestCallback callback) = 0;
    virtual void HttpPutFile(std::string local_path, int64_t file_size, std::string url,
                             RequestCallback callback) = 0;
    // The texts are the grant of the store's temporary-credentials answer.
    virtual void S3Upload(platform_service::UploadInfo upload_info, std::string access_key_id,
                          std::string secret_access_key, std::string session_token,
                          std::string bucket, std::string upload_path, std::string region,
                          RequestCallback callback) = 0;

    BaseHttpClientForThreadPool(const BaseHttpClientForThreadPool&) = delete;
    BaseHttpClientForThreadPool& operator=(const BaseHttpClientForThreadPool&) = delete;

  protected:
    BaseHttpClientForThreadPool() = default;
    ~BaseHttpClientForThreadPool() = default;
};
