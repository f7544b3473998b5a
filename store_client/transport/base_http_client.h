#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store_client/transport/request_callback.h"

namespace platform_service {
struct UploadInfo;
}  // namespace platform_service

namespace httplib {
class DataSink;
class Result;
}  // namespace httplib

// One synchronous HTTPS exchange per call, on the calling thread. Certificates are always
// verified against OpenSSL's default trust anchors (SSL_CERT_FILE/SSL_CERT_DIR honoured).
class BaseHttpClient : public std::enable_shared_from_this<BaseHttpClient> {
  public:
    static constexpr std::size_t kPutChunkSize = 4000000;

    // host may carry ":port" (443 when absent).
    void HttpGet(const std::string& host, std::string path, const RequestCallback& callback);
    void HttpPostJson(const std::string& host, const std::string& path, std::string authorization,
                      std::string body, const RequestCallback& callback);
    // The whole file as one PUT to a pre-signed https URL, fed in chunks of kPutChunkSize.
    void HttpPutFile(const std::string& local_path, int64_t file_size, const std::string& url,
                     const RequestCallback& callback);
    // The "SLICE" transfer through the S3 uploader; reports (failed, empty text). The client
    // must be shared-owned: the credential refresh reaches it from the transfer's threads.
    void S3Upload(std::shared_ptr<platform_service::UploadInfo> upload_info,
                  const std::string& access_key_id, const std::string& secret_access_key,
                  const std::string& session_token, const std::string& bucket,
                  const std::string& upload_path, const std::string& region,
                  const RequestCallback& callback);
};

// Reads the chunk at `offset` straight from the file and writes it to the sink after the
// pause; prints the progress of what was sent before it. Gives up (the library then ends the
// request as "Canceled") when the file no longer holds the chunk, so no unread byte is sent.
bool HttpPutFileContentProvider(std::size_t offset, httplib::DataSink& sink,
                                const std::string& local_path, int64_t file_size,
                                std::vector<char>& read_buf,
                                std::chrono::system_clock::time_point& timer_start);

// Rewrites the console's progress line in place; a line feed follows 100 %.
void PrintHttpUploadProgress(int percent, double speed);

// Appends the non-empty runs between delimiter characters to tokens.
void HttpSplitString(const std::string& text, std::vector<std::string>& tokens,
                     const std::string& delimiters);

// (failed, text) of one exchange; kept apart so every operation maps alike.
std::pair<bool, std::string> MapHttpResult(const httplib::Result& result);
std::string HttpReasonPhrase(int status);

// "host" or "host:port" split for the TLS client. An empty host means there is none to reach.
struct HttpEndpoint {
    std::string host;
    int port = 443;
};
HttpEndpoint ParseHttpEndpoint(const std::string& host_and_port);
