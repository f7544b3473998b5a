#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "store_client/transport/http_client_for_thread_pool.h"

namespace fuzz {

// One request that a plugin handed to the dispatcher; nothing is sent.
struct HandedRequest {
    enum Kind { Get, PostJson, PutFile, S3Transfer } kind = Get;
    std::string path;  // store path, or the pre-signed URL of a PUT
    std::string authorization;
    std::string body;
    std::shared_ptr<const platform::RegularFile> file;
    std::int64_t file_size = 0;
    platform_service::UploadInfo upload_info;
    std::string access_key_id, secret_access_key, session_token, bucket, upload_path, region;
    RequestCallback callback;
};

// What the dispatcher of a fuzz binary was handed. stub_transport.cpp defines every
// operation of BaseHttpClientForThreadPool, linked in place of the real dispatcher's objects:
// requests are kept for the harness to answer with the fuzzer's text, and nothing reaches the
// network.
class StubDispatcher {
  public:
    static StubDispatcher& Instance();

    HandedRequest& Keep(HandedRequest::Kind kind, RequestCallback callback);

    std::deque<HandedRequest> handed;
};

// Runs the tasks that the result handlers posted to the main loop, on this thread, which the
// first call makes the loop's.
void RunPostedTasks();

}  // namespace fuzz
