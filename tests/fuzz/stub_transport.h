#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "store_client/transport/http_client_for_thread_pool.h"

namespace fuzz {

// One request that a plugin handed to the dispatcher; nothing is sent.
struct HandedRequest {
    enum Kind { Get, PostJson, PutFile, S3Transfer } kind = Get;
    std::string path;  // store path, or the pre-signed URL of a PUT
    std::string authorization;
    std::string body;
    std::string local_path;
    std::int64_t file_size = 0;
    platform_service::UploadInfo upload_info;
    std::string access_key_id, secret_access_key, session_token, bucket, upload_path, region;
    RequestCallback callback;
};

// The dispatcher of a fuzz binary: keeps every request so that the harness answers it with
// the fuzzer's text, on its own thread. Linking this defines the transport entry, so the door
// never loads the transport module and nothing reaches the network.
class StubDispatcher : public BaseHttpClientForThreadPool {
  public:
    static StubDispatcher& Instance();

    void HttpGet(std::string host, std::string path, RequestCallback callback) override;
    void HttpPostJson(std::string host, std::string path, std::string authorization,
                      std::string body, RequestCallback callback) override;
    void HttpPutFile(std::string local_path, int64_t file_size, std::string url,
                     RequestCallback callback) override;
    void S3Upload(platform_service::UploadInfo upload_info, std::string access_key_id,
                  std::string secret_access_key, std::string session_token, std::string bucket,
                  std::string upload_path, std::string region, RequestCallback callback) override;

    std::deque<HandedRequest> handed;

  private:
    HandedRequest& Keep(HandedRequest::Kind kind, RequestCallback callback);
};

// Runs the tasks that the result handlers posted to the main loop, on this thread, which the
// first call makes the loop's.
void RunPostedTasks();

}  // namespace fuzz
