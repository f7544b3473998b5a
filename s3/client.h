#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "s3/client_configuration.h"
#include "s3/clock_skew.h"
#include "s3/credentials.h"
#include "s3/outcome.h"
#include "s3/payload.h"

namespace http {
struct HttpResponse;
}  // namespace http

namespace s3 {

using Metadata = std::map<std::string, std::string>;

struct PutObjectRequest {
    std::string bucket;
    std::string key;
    std::string contentType;
    std::string cacheControl;
    Metadata metadata;
    Payload body;
    SendProgress onProgress;
};
struct PutObjectResult {
    std::string eTag;
};

struct CreateMultipartUploadRequest {
    std::string bucket;
    std::string key;
    std::string contentType;
    std::string cacheControl;
    Metadata metadata;
};
struct CreateMultipartUploadResult {
    std::string uploadId;
};

struct UploadPartRequest {
    std::string bucket;
    std::string key;
    std::string uploadId;
    int partNumber = 0;
    Payload body;
    SendProgress onProgress;
};
struct UploadPartResult {
    std::string eTag;
};

struct CompletedPart {
    int partNumber = 0;
    std::string eTag;
};
struct CompleteMultipartUploadRequest {
    std::string bucket;
    std::string key;
    std::string uploadId;
    std::vector<CompletedPart> parts;
};
struct CompleteMultipartUploadResult {
    std::string eTag;
    std::string location;
};

struct AbortMultipartUploadRequest {
    std::string bucket;
    std::string key;
    std::string uploadId;
};
struct AbortMultipartUploadResult {};

struct HeadObjectRequest {
    std::string bucket;
    std::string key;
};
struct HeadObjectResult {
    uint64_t contentLength = 0;
    std::string eTag;
};

struct ListPartsRequest {
    std::string bucket;
    std::string key;
    std::string uploadId;
};
struct ListedPart {
    int partNumber = 0;
    std::string eTag;
    uint64_t size = 0;
};
struct ListPartsResult {
    std::vector<ListedPart> parts;
};

class HttpTransport;
class LinkClock;

// A synchronous S3 client. Every attempt of every request reads the provider's current
// credentials and is signed anew; retryable failures are retried with back-off. A refusal that
// shows this machine's clock off by more than S3 allows sets the time of every later signature
// by the server's, and is retried. Safe to use from many threads; each thread keeps its own
// keep-alive connections.
class Client {
  public:
    Client(std::shared_ptr<CredentialsProvider> credentialsProvider,
           ClientConfiguration configuration);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    Outcome<PutObjectResult> PutObject(const PutObjectRequest& request) const;
    Outcome<CreateMultipartUploadResult> CreateMultipartUpload(
        const CreateMultipartUploadRequest& request) const;
    Outcome<UploadPartResult> UploadPart(const UploadPartRequest& request) const;
    Outcome<CompleteMultipartUploadResult> CompleteMultipartUpload(
        const CompleteMultipartUploadRequest& request) const;
    // Bounded by the configuration's abortTimeLimit, retries included; a server reached that
    // answers nothing ends it after abortInactivityTimeout (see abortRetryWindow).
    Outcome<AbortMultipartUploadResult> AbortMultipartUpload(
        const AbortMultipartUploadRequest& request) const;
    Outcome<HeadObjectResult> HeadObject(const HeadObjectRequest& request) const;
    Outcome<ListPartsResult> ListParts(const ListPartsRequest& request) const;

    const ClientConfiguration& Configuration() const { return configuration_; }

  private:
    struct Call;
    struct Response;
    Outcome<Response> Execute(Call& call) const;
    Outcome<Response> ExecuteWithBody(Call& call, const Payload& body,
                                      const SendProgress& onProgress) const;
    Outcome<Response> ExecuteOnce(const Call& call, std::chrono::milliseconds timeLimit) const;
    bool RidesOutOutage(const Call& call, const Error& error) const;
    Error ErrorFromAnswer(const http::HttpResponse& answer) const;

    std::shared_ptr<CredentialsProvider> credentialsProvider_;
    ClientConfiguration configuration_;
    std::unique_ptr<LinkClock> linkClock_;
    std::unique_ptr<HttpTransport> transport_;
    mutable ClockSkew clock_;
};

}  // namespace s3
