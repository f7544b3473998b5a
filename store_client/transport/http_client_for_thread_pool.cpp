#include "store_client/transport/http_client_for_thread_pool.h"

#include <utility>

#include "store_client/transport/base_http_client.h"

BaseHttpClientForThreadPool::BaseHttpClientForThreadPool() : pool(2) {}

BaseHttpClientForThreadPool* BaseHttpClientForThreadPool::GetInstance() {
    // Deliberately leaked: the process ends by exit while workers may still run a transfer.
    static BaseHttpClientForThreadPool* const instance = new BaseHttpClientForThreadPool();
    return instance;
}

void BaseHttpClientForThreadPool::HttpGet(std::string host, std::string path,
                                          RequestCallback callback) {
    pool.Commit([host = std::move(host), path = std::move(path),
                 callback = std::move(callback)]() mutable { DoHttpGet(host, path, callback); });
}

void BaseHttpClientForThreadPool::HttpPostJson(std::string host, std::string path,
                                               std::string authorization, std::string body,
                                               RequestCallback callback) {
    pool.Commit([host = std::move(host), path = std::move(path),
                 authorization = std::move(authorization), body = std::move(body),
                 callback = std::move(callback)]() mutable {
        DoHttpPostJson(host, path, authorization, body, callback);
    });
}

void BaseHttpClientForThreadPool::HttpPutFile(std::shared_ptr<const platform::RegularFile> file,
                                              int64_t file_size, std::string url,
                                              RequestCallback callback) {
    pool.Commit(
        [file = std::move(file), file_size, url = std::move(url), callback = std::move(callback)] {
            DoHttpPutFile(file, file_size, url, callback);
        });
}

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
