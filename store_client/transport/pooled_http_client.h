/*
 * Declares a final subclass of BaseHttpClientForThreadPool that carries its own pool and its own
 * static Do* helpers, plus a function with C linkage whose unmangled name is the transport's
 * entry.
 */
#pragma once

#include <cstdint>
#include <string>

#include "store_client/plugins/upload_records.h"
#include "store_client/transport/http_client_for_thread_pool.h"
#include "store_client/transport/request_callback.h"
#include "store_client/transport/thread_pool.h"

// The dispatcher behind BaseHttpClientForThreadPool: a pool of workers that each run one
// synchronous BaseHttpClient exchange.
class PooledHttpClient final : public BaseHttpClientForThreadPool {
  public:
    PooledHttpClient();

    // Every argument is taken by value, so the call owns its strings and callback and can move
    // them into work that outlives the caller's objects.
    void HttpGet(std::string host, std::string path, RequestCallback callback) override;
    void HttpPostJson(std::string host, std::string path, std::string authorization,
                      std::string body, RequestCallback callback) override;
    // Unlike HttpPutFile of the base class, this one receives a path rather than an open file, and
    // its helper is given the same path.
    void HttpPutFile(std::string local_path, int64_t file_size, std::string url,
                     RequestCallback callback) override;
    void S3Upload(platform_service::UploadInfo upload_info, std::string access_key_id,
                  std::string secret_access_key, std::string session_token, std::string bucket,
                  std::string upload_path, std::string region, RequestCallback callback) override;

  private:
    static void DoHttpGet(const std::string& host, std::string& path,
                          const RequestCallback& callback);
    static void DoHttpPostJson(const std::string& host, const std::string& path,
                               std::string& authorization, std::string& body,
                               const RequestCallback& callback);
    static void DoHttpPutFile(const std::string& local_path, int64_t file_size,
                              const std::string& url, const RequestCallback& callback);
    static void DoS3Upload(platform_service::UploadInfo& upload_info,
                           const std::string& access_key_id, const std::string& secret_access_key,
                           const std::string& session_token, const std::string& bucket,
                           const std::string& upload_path, const std::string& region,
                           const RequestCallback& callback);

    // A pool of its own, separate from the private pool of the base class.
    ThreadPool pool;
};

// The transport's entry, looked up by name when the transport is loaded as a module.
extern "C" BaseHttpClientForThreadPool* orsinel_transport_client();
