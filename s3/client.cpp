#include "s3/client.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "s3/digest.h"
#include "s3/endpoint.h"
#include "s3/http_transport.h"
#include "s3/signer.h"
#include "s3/xml_messages.h"

namespace s3 {
namespace {

const char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void AddMetadata(NameValues& headers, const Metadata& metadata) {
    for (const auto& [name, value] : metadata) {
        headers.emplace_back("x-amz-meta-" + name, value);
    }
}

void AddIfSet(NameValues& headers, const char* name, const std::string& value) {
    if (!value.empty()) {
        headers.emplace_back(name, value);
    }
}

// The headers an object keeps, for a single put and for the start of a multipart upload alike.
template <typename ObjectRequest>
void AddObjectHeaders(NameValues& headers, const ObjectRequest& request) {
    AddIfSet(headers, "Content-Type", request.contentType);
    AddIfSet(headers, "Cache-Control", request.cacheControl);
    AddMetadata(headers, request.metadata);
}

Error ErrorFromAnswer(const HttpResponse& response) {
    if (const auto parsed = ParseErrorXml(response.body)) {
        return MakeServiceError(parsed->code, parsed->message, response.status);
    }
    return MakeServiceError("Unknown", "HTTP status " + std::to_string(response.status),
                            response.status);
}

}  // namespace

struct Client::Call {
    Call(std::string method, std::string bucket, std::string key, NameValues query = {})
        : method(std::move(method)),
          bucket(std::move(bucket)),
          key(std::move(key)),
          query(std::move(query)) {}

    std::string method;
    std::string bucket;
    std::string key;
    NameValues query;
    NameValues headers;
    const Payload* body = nullptr;
    SendProgress onProgress;
    // CompleteMultipartUpload may report a failure inside a 200 answer.
    bool errorMayComeWith200 = false;
};

struct Client::Response {
    HttpResponse http;
};

Client::Client(std::shared_ptr<CredentialsProvider> credentialsProvider,
               ClientConfiguration configuration)
    : credentialsProvider_(std::move(credentialsProvider)),
      configuration_(std::move(configuration)),
      transport_(std::make_unique<HttpTransport>(
          TransportTimeouts{configuration_.connectTimeout, configuration_.inactivityTimeout,
                            configuration_.continueTimeout})) {}

Client::~Client() = default;

Outcome<Client::Response> Client::Execute(Call& call) const {
    const RetryPolicy& policy = configuration_.retryPolicy;
    int budget = policy.maxRetries;
    for (int retry = 0;; ++retry) {
        Outcome<Response> outcome = ExecuteOnce(call);
        if (outcome.IsSuccess() || !outcome.GetError().ShouldRetry()) {
            return outcome;
        }
        const int cost = outcome.GetError().IsTimeout() ? policy.timeoutRetryCost : 1;
        if (cost > budget) {
            return outcome;
        }
        budget -= cost;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            policy.scaleFactor * (1LL << std::min(retry, 20)), policy.maxDelay));
    }
}

Outcome<Client::Response> Client::ExecuteOnce(const Call& call) const {
    const std::optional<ObjectAddress> address = ResolveObjectAddress(
        configuration_.endpointOverride, configuration_.region, call.bucket, call.key);
    if (!address) {
        return Error("InvalidEndpoint",
                     "no S3 endpoint for region \"" + configuration_.region + "\" and endpoint \"" +
                         configuration_.endpointOverride + "\"",
                     0, false);
    }
    const Endpoint& endpoint = address->endpoint;
    const std::string& path = address->path;

    std::string payloadHash = "UNSIGNED-PAYLOAD";
    if (!endpoint.tls) {
        payloadHash = kEmptySha256;
        for (const auto& [name, value] : call.headers) {
            if (name == "x-amz-content-sha256") {
                payloadHash = value;
            }
        }
    }
    const Credentials credentials = credentialsProvider_->GetCredentials();
    const std::string amzDate = FormatAmzDate(std::chrono::system_clock::now());

    SigningRequest signing;
    signing.method = call.method;
    signing.canonicalUri = path;
    signing.query = call.query;
    signing.payloadHash = payloadHash;
    signing.headers.emplace_back("host", endpoint.HostHeader());
    signing.headers.emplace_back("x-amz-date", amzDate);
    signing.headers.emplace_back("x-amz-content-sha256", payloadHash);
    if (!credentials.sessionToken.empty()) {
        signing.headers.emplace_back("x-amz-security-token", credentials.sessionToken);
    }
    for (const auto& header : call.headers) {
        if (header.first != "x-amz-content-sha256") {
            signing.headers.push_back(header);
        }
    }

    HttpRequest request;
    request.method = call.method;
    request.target = path;
    std::string query;
    for (const auto& [name, value] : call.query) {
        query += (query.empty() ? "?" : "&") + UriEncode(name, false);
        if (!value.empty()) {
            query += "=" + UriEncode(value, false);
        }
    }
    request.target += query;
    request.headers = signing.headers;
    request.headers.emplace_back(
        "Authorization", Authorization(signing, credentials, amzDate, configuration_.region, "s3"));
    request.body = call.body;
    request.onProgress = call.onProgress;

    Outcome<HttpResponse> sent = transport_->Send(endpoint, request);
    if (!sent.IsSuccess()) {
        return sent.GetError();
    }
    const HttpResponse& answer = sent.GetResult();
    if (answer.status < 200 || answer.status >= 300) {
        return ErrorFromAnswer(answer);
    }
    if (call.errorMayComeWith200) {
        if (const auto parsed = ParseErrorXml(answer.body)) {
            // Reported inside a 200: the usual strategy retries it as a server fault.
            return MakeServiceError(parsed->code, parsed->message, 500);
        }
    }
    return Response{answer};
}

namespace {

// Over plain HTTP the payload itself is signed; over HTTPS it is "UNSIGNED-PAYLOAD".
bool IsPlainHttp(const ClientConfiguration& configuration) {
    return configuration.endpointOverride.rfind("http://", 0) == 0;
}

}  // namespace

// Hashes the body once for all attempts: Content-MD5 always, the SHA-256 for plain HTTP.
Outcome<Client::Response> Client::ExecuteWithBody(Call& call, const Payload& body,
                                                  const SendProgress& onProgress) const {
    const bool plainHttp = IsPlainHttp(configuration_);
    PayloadDigests digests;
    std::string message;
    if (!DigestPayload(body, plainHttp, digests, message)) {
        return Error(kLocalFile, message, 0, false);
    }
    call.headers.emplace_back("Content-MD5", digests.md5Base64);
    if (plainHttp) {
        call.headers.emplace_back("x-amz-content-sha256", digests.sha256Hex);
    }
    call.body = &body;
    call.onProgress = onProgress;
    return Execute(call);
}

Outcome<PutObjectResult> Client::PutObject(const PutObjectRequest& request) const {
    Call call("PUT", request.bucket, request.key);
    AddObjectHeaders(call.headers, request);
    const Outcome<Response> outcome = ExecuteWithBody(call, request.body, request.onProgress);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    return PutObjectResult{outcome.GetResult().http.Header("etag")};
}

Outcome<CreateMultipartUploadResult> Client::CreateMultipartUpload(
    const CreateMultipartUploadRequest& request) const {
    Call call("POST", request.bucket, request.key, {{"uploads", ""}});
    AddObjectHeaders(call.headers, request);
    const Outcome<Response> outcome = Execute(call);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    const auto uploadId = ParseUploadId(outcome.GetResult().http.body);
    if (!uploadId) {
        return Error(kMalformedResponse, "no UploadId in the answer", 200, false);
    }
    return CreateMultipartUploadResult{*uploadId};
}

Outcome<UploadPartResult> Client::UploadPart(const UploadPartRequest& request) const {
    Call call("PUT", request.bucket, request.key,
              {{"partNumber", std::to_string(request.partNumber)}, {"uploadId", request.uploadId}});
    const Outcome<Response> outcome = ExecuteWithBody(call, request.body, request.onProgress);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    const std::string eTag = outcome.GetResult().http.Header("etag");
    if (eTag.empty()) {
        return Error(kMalformedResponse, "no ETag in the answer", 200, false);
    }
    return UploadPartResult{eTag};
}

Outcome<CompleteMultipartUploadResult> Client::CompleteMultipartUpload(
    const CompleteMultipartUploadRequest& request) const {
    Call call("POST", request.bucket, request.key, {{"uploadId", request.uploadId}});
    call.errorMayComeWith200 = true;
    const Payload body = Payload::FromText(BuildCompleteXml(request.parts));
    call.headers.emplace_back("Content-Type", "application/xml");
    if (IsPlainHttp(configuration_)) {
        call.headers.emplace_back("x-amz-content-sha256", HexEncode(Sha256(body.text)));
    }
    call.body = &body;
    const Outcome<Response> outcome = Execute(call);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    const auto result = ParseCompleteResult(outcome.GetResult().http.body);
    if (!result) {
        return Error(kMalformedResponse, "unexpected CompleteMultipartUpload answer", 200, false);
    }
    return *result;
}

Outcome<AbortMultipartUploadResult> Client::AbortMultipartUpload(
    const AbortMultipartUploadRequest& request) const {
    Call call("DELETE", request.bucket, request.key, {{"uploadId", request.uploadId}});
    const Outcome<Response> outcome = Execute(call);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    return AbortMultipartUploadResult{};
}

Outcome<ListPartsResult> Client::ListParts(const ListPartsRequest& request) const {
    Call call("GET", request.bucket, request.key, {{"uploadId", request.uploadId}});
    const Outcome<Response> outcome = Execute(call);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    auto listing = ParseListParts(outcome.GetResult().http.body);
    if (!listing) {
        return Error(kMalformedResponse, "unexpected ListParts answer", 200, false);
    }
    return *listing;
}

}  // namespace s3
