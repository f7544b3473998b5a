/*
 * Moves each store request off the calling thread: every public operation packs its arguments into
 * a task and hands it to Commit, and the task later runs on a pool worker, where a Do* helper
 * builds a fresh BaseHttpClient and runs the exchange synchronously. The callback is copied into
 * the task and also passed to Commit, so it can still be called when the pool refuses the task.
 */
#include "store_client/transport/http_client_for_thread_pool.h"

#include <utility>

#include "store_client/transport/base_http_client.h"

BaseHttpClientForThreadPool::BaseHttpClientForThreadPool() : pool(2) {}

// A function-local static is initialised once, even when several threads reach this call for the
// first time together; the pointer is never deleted.
BaseHttpClientForThreadPool* BaseHttpClientForThreadPool::GetInstance() {
    // Deliberately leaked: the process ends by exit while workers may still run a transfer.
    static BaseHttpClientForThreadPool* const instance = new BaseHttpClientForThreadPool();
    return instance;
}

// The callback is called here only when pool.Commit throws std::system_error, and then on the
// calling thread with the text from ThreadStartFailureText.
void BaseHttpClientForThreadPool::Commit(ThreadPool::Task task, const RequestCallback& callback) {
    try {
        pool.Commit(std::move(task));
    } catch (const std::system_error& error) {
        // Nothing can run the request: it fails like one that cannot be sent.
        if (callback) callback(true, ThreadStartFailureText(error.code()));
    }
}

// The lambda is mutable so DoHttpGet may move path out of the captured copy instead of copying it
// again.
void BaseHttpClientForThreadPool::HttpGet(std::string host, std::string path,
                                          RequestCallback callback) {
    Commit([host = std::move(host), path = std::move(path),
            callback]() mutable { DoHttpGet(host, path, callback); },
           callback);
}

void BaseHttpClientForThreadPool::HttpPostJson(std::string host, std::string path,
                                               std::string authorization, std::string body,
                                               RequestCallback callback) {
    Commit([host = std::move(host), path = std::move(path),
            authorization = std::move(authorization), body = std::move(body),
            callback]() mutable { DoHttpPostJson(host, path, authorization, body, callback); },
           callback);
}

void BaseHttpClientForThreadPool::HttpPutFile(std::shared_ptr<const platform::RegularFile> file,
                                              int64_t file_size, std::string url,
                                              RequestCallback callback) {
    // Capturing the shared_ptr keeps the open file alive until the queued task has finished.
    Commit([file = std::move(file), file_size, url = std::move(url),
            callback] { DoHttpPutFile(file, file_size, url, callback); },
           callback);
}

// Each request gets its own client, so nothing carries over from one request to the next.
void BaseHttpClientForThreadPool::DoHttpGet(const std::string& host, std::string& path,
                                            const RequestCallback& callback) {
    BaseHttpClient http_client;
    http_client.HttpGet(host, std::move(path), callback);
}

void BaseHttpClientForThreadPool::DoHttpPostJson(const std::string& host, const std::string& path,
                                                 std::string& authorization, std::string& body,
                                                 const RequestCallback& callback) {
    BaseHttpClient http_client;
    http_client.HttpPostJson(host, path, std::move(authorization), std::move(body), callback);
}

void BaseHttpClientForThreadPool::DoHttpPutFile(
    const std::shared_ptr<const platform::RegularFile>& file, int64_t file_size,
    const std::string& url, const RequestCallback& callback) {
    BaseHttpClient http_client;
    http_client.HttpPutFile(file, file_size, url, callback);
}
