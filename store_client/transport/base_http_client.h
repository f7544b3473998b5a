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

namespace http {
enum class Failure;
}  // namespace http

namespace platform {
class RegularFile;
}  // namespace platform

namespace platform_service {
struct UploadInfo;
}  // namespace platform_service

// One synchronous HTTPS exchange per call, on the calling thread, through http::Send. Certificates
// are always verified against OpenSSL's default trust anchors (SSL_CERT_FILE/SSL_CERT_DIR
// honoured); redirects are never followed; no connection is kept for a later call.
class BaseHttpClient : public std::enable_shared_from_this<BaseHttpClient> {
  public:
    static constexpr std::size_t kPutChunkSize = 4000000;

    // host may carry ":port" (443 when absent).
    void HttpGet(const std::string& host, std::string path, const RequestCallback& callback);
    void HttpPostJson(const std::string& host, const std::string& path, std::string authorization,
                      std::string body, const RequestCallback& callback);
    // The first file_size bytes of the open file as one PUT to a pre-signed https URL, fed in
    // chunks of kPutChunkSize read through its descriptor, never through its path, each after
    // the build's pause (2 s in a release build). Exactly file_size bytes go, or the request
    // ends as "Canceled": so does a missing file.
    void HttpPutFile(const std::shared_ptr<const platform::RegularFile>& file, int64_t file_size,
                     const std::string& url, const RequestCallback& callback);
    // The same with another pause before each chunk.
    void HttpPutFile(const std::shared_ptr<const platform::RegularFile>& file, int64_t file_size,
                     const std::string& url, const RequestCallback& callback,
                     std::chrono::milliseconds chunk_pause);
    // The "SLICE" transfer through the S3 uploader; reports (failed, empty text). The client
    // must be shared-owned: the credential refresh reaches it from the transfer's threads.
    void S3Upload(std::shared_ptr<platform_service::UploadInfo> upload_info,
                  const std::string& access_key_id, const std::string& secret_access_key,
                  const std::string& session_token, const std::string& bucket,
                  const std::string& upload_path, const std::string& region,
                  const RequestCallback& callback);
};

// Takes one chunk of the PUT body; true once it is on its way.
using PutChunkSink = std::function<bool(const char* data, std::size_t length)>;

// Reads the chunk at `offset` straight from the open file and hands it to the sink, with
// timer_start set to when its reading began; the pause before it is the exchange's to wait out.
// Gives up (the request then ends as "Canceled") when the file no longer holds the chunk, so no
// unread byte is sent.
bool HttpPutFileContentProvider(std::size_t offset, const PutChunkSink& sink,
                                const platform::RegularFile& file, int64_t file_size,
                                std::vector<char>& read_buf,
                                std::chrono::system_clock::time_point& timer_start);

// The progress line once the peer has acknowledged the whole chunk at `offset`: the share sent
// before the chunk, and the speed from timer_start, its read, until now (a shorter last chunk
// counts as a full one).
void PrintHttpPutChunkAcknowledged(std::size_t offset, int64_t file_size,
                                   std::chrono::system_clock::time_point timer_start);

// Rewrites the console's progress line in place; a line feed follows 100 %.
void PrintHttpUploadProgress(int percent, double speed);

// Appends the non-empty runs between delimiter characters to tokens.
void HttpSplitString(const std::string& text, std::vector<std::string>& tokens,
                     const std::string& delimiters);

std::string HttpReasonPhrase(int status);
// The name a request that ended without an answer reports: "Connection", "Read",
// "SSLServerVerification", ... ("Unknown" for a fault on this side).
const char* TransportFailureName(http::Failure failure);

// The request target as it goes on the wire: blanks, '+', quote, comma, semicolon, control
// characters and bytes beyond ASCII are percent-encoded; everything else stays as written.
std::string EncodeRequestTarget(const std::string& target);
