#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "store_client/plugins/upload_records.h"
#include "store_client/transport/request_callback.h"
#include "store_client/transport/thread_pool.h"

// The request dispatcher (not an HTTP client itself): the one door through which store requests
// and transfers leave the calling thread. Each operation queues a task that runs the request
// through a BaseHttpClient on a pool worker, where the callback is called.
class BaseHttpClientForThreadPool {
  public:
    // Created on first use; never destroyed, so its workers outlive every caller.
    static BaseHttpClientForThreadPool* GetInstance();

    void HttpGet(std::string host, std::string path, RequestCallback callback);
    void HttpPostJson(std::string host, std::string path, std::string authorization,
                      std::string body, RequestCallback callback);
    void HttpPutFile(std::shared_ptr<const platform::RegularFile> file, int64_t file_size,
                     std::string url, RequestCallback callback);
    // The texts are the grant of the store's temporary-credentials answer.
    void S3Upload(platform_service::UploadInfo upload_info, std::string access_key_id,
                  std::string secret_access_key, std::string session_token, std::string bucket,
                  std::string upload_path, std::string region, RequestCallback callback);

    BaseHttpClientForThreadPool(const BaseHttpClientForThreadPool&) = delete;
    BaseHttpClientForThreadPool& operator=(const BaseHttpClientForThreadPool&) = delete;

  private:
    BaseHttpClientForThreadPool();

    // A task that no worker can run calls the callback at once, on the calling thread, as a
    // failed request.
    void Commit(ThreadPool::Task task, const RequestCallback& callback);

    static void DoHttpGet(const std::string& host, std::string& path,
                          const RequestCallback& callback);
    static void DoHttpPostJson(const std::string& host, const std::string& path,
                               std::string& authorization, std::string& body,
                               const RequestCallback& callback);
    static void DoHttpPutFile(const std::shared_ptr<const platform::RegularFile>& file,
                              int64_t file_size, const std::string& url,
                              const RequestCallback& callback);
    static void DoS3Upload(platform_service::UploadInfo& upload_info,
                           const std::string& access_key_id, const std::string& secret_access_key,
                           const std::string& session_token, const std::string& bucket,
                           const std::string& upload_path, const std::string& region,
                           const RequestCallback& callback);

    ThreadPool pool;
};
