/*
 * Replaces the HTTP dispatcher with one that only records requests. Each
 * BaseHttpClientForThreadPool operation stores its arguments and callback in a HandedRequest
 * appended to StubDispatcher::Instance().handed. The harness takes these requests in order, calls
 * their callbacks with the fuzzer's text, and then calls RunPostedTasks so that what the result
 * handlers posted runs on the main task loop. The deque lives for the whole process and keeps its
 * requests until a harness clears it.
 */
#include "tests/fuzz/stub_transport.h"

#include <utility>

#include "cli_app/entry/command_controller.h"
#include "console_framework/main_task_loop.h"

namespace fuzz {

// A function-local static: it is built on the first call, and there is one per process.
StubDispatcher& StubDispatcher::Instance() {
    static StubDispatcher instance;
    return instance;
}

// emplace_back on a deque leaves references to earlier requests valid. The new element is returned
// so each operation can fill in its own fields.
HandedRequest& StubDispatcher::Keep(HandedRequest::Kind kind, RequestCallback callback) {
    HandedRequest& request = handed.emplace_back();
    request.kind = kind;
    request.callback = std::move(callback);
    return request;
}

void RunPostedTasks() {
    brinde::CommandController::GetInstance();
    // Runs pending tasks until the queue is empty, because a task that runs may post further
    // tasks.
    MainTaskLoop* loop = MainTaskLoop::Instance();
    while (!loop->IsQueueEmpty()) loop->RunPendingTasks();
}

}  // namespace fuzz

// The dispatcher the plugins reach: no pool, no network.
BaseHttpClientForThreadPool::BaseHttpClientForThreadPool() : pool(0) {}

// Allocated once and never deleted, so the pointer stays valid for the rest of the process.
BaseHttpClientForThreadPool* BaseHttpClientForThreadPool::GetInstance() {
    static BaseHttpClientForThreadPool* const instance = new BaseHttpClientForThreadPool();
    return instance;
}

// The first argument is dropped; only the path and the callback are kept.
void BaseHttpClientForThreadPool::HttpGet(std::string, std::string path, RequestCallback callback) {
    fuzz::StubDispatcher::Instance().Keep(fuzz::HandedRequest::Get, std::move(callback)).path =
        std::move(path);
}

// The first argument is dropped. Path, authorization and body are kept so the harness can check
// the status report.
void BaseHttpClientForThreadPool::HttpPostJson(std::string, std::string path,
                                               std::string authorization, std::string body,
                                               RequestCallback callback) {
    fuzz::HandedRequest& request =
        fuzz::StubDispatcher::Instance().Keep(fuzz::HandedRequest::PostJson, std::move(callback));
    request.path = std::move(path);
    request.authorization = std::move(authorization);
    request.body = std::move(body);
}

// The pre-signed URL is stored in path, where the harness compares it with the answer's first
// file.
void BaseHttpClientForThreadPool::HttpPutFile(std::shared_ptr<const platform::RegularFile> file,
                                              int64_t file_size, std::string url,
                                              RequestCallback callback) {
    fuzz::HandedRequest& request =
        fuzz::StubDispatcher::Instance().Keep(fuzz::HandedRequest::PutFile, std::move(callback));
    request.file = std::move(file);
    request.file_size = file_size;
    request.path = std::move(url);
}

// Every S3 argument is kept, so the harness can compare the grant with the address answer.
void BaseHttpClientForThreadPool::S3Upload(platform_service::UploadInfo upload_info,
                                           std::string access_key_id, std::string secret_access_key,
                                           std::string session_token, std::string bucket,
                                           std::string upload_path, std::string region,
                                           RequestCallback callback) {
    fuzz::HandedRequest& request =
        fuzz::StubDispatcher::Instance().Keep(fuzz::HandedRequest::S3Transfer, std::move(callback));
    request.upload_info = std::move(upload_info);
    request.access_key_id = std::move(access_key_id);
    request.secret_access_key = std::move(secret_access_key);
    request.session_token = std::move(session_token);
    request.bucket = std::move(bucket);
    request.upload_path = std::move(upload_path);
    request.region = std::move(region);
}
