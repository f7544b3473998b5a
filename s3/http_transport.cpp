#include "s3/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <vector>

#include "platform/text.h"

namespace s3 {
namespace {

// How much of the body curl asks for at a time: larger buffers measured no faster, only
// bigger, with up to 25 sending threads.
constexpr long kUploadBufferSize = 64 * 1024;

void SetMethod(CURL* handle, const HttpRequest& request, uint64_t bodySize) {
    const std::string& method = request.method;
    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        return;
    }
    if (bodySize > 0 || method == "PUT" || method == "POST") {
        // Content-Length even for an empty body: S3 wants it on every PUT and POST.
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodySize));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    if (method != "GET" && method != "PUT") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

std::optional<http::CurlHeaderList> BuildHeaders(const Endpoint& endpoint,
                                                 const HttpRequest& request, uint64_t bodySize) {
    // The Host the request was signed with, not one curl derives.
    std::vector<std::string> lines = {"Host: " + endpoint.HostHeader()};
    for (const auto& [name, value] : request.headers) {
        if (platform::LowerCase(name) != "host") {
            // "Name;" is curl's way to send a header with an empty value.
            lines.push_back(value.empty() ? name + ";" : name + ": " + value);
        }
    }
    lines.push_back("Accept:");
    lines.push_back(bodySize > 0 ? "Expect: 100-continue" : "Expect:");
    return http::MakeHeaderList(lines);
}

http::CurlLimits LimitsFor(const HttpRequest& request, const TransportTimeouts& timeouts) {
    http::CurlLimits limits{timeouts.connect, timeouts.inactivity, timeouts.inactivity};
    if (request.answerInactivity.count() > 0) {
        limits.receiveInactivity = request.answerInactivity;
    }
    if (request.timeLimit.count() > 0) {
        limits.connect = std::min(limits.connect, request.timeLimit);
    }
    return limits;
}

Error Failure(CURLcode code, const char* detail, const http::CurlExchange& exchange,
              const std::string& localError, const http::CurlLimits& limits) {
    const std::string message = *detail ? detail : curl_easy_strerror(code);
    if (!localError.empty()) {
        return Error(kLocalFile, localError, 0, false);
    }
    if (exchange.TimedOut()) {
        return MakeTimeoutError(
            "no byte sent for " + std::to_string(limits.sendInactivity.count()) +
            " ms or received for " + std::to_string(limits.receiveInactivity.count()) + " ms");
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return MakeTimeoutError(message);
    }
    if (exchange.AnswerTooLarge()) {
        return MakeNetworkError("answer too large");
    }
    switch (http::ClassifyCurlCode(code)) {
        case http::Failure::kTlsPeerUnverified:
        case http::Failure::kTlsTrustStore:
            return MakeNetworkError("server not trusted: " + message, false);
        case http::Failure::kSetup:
            return MakeNetworkError(message, false);
        default:
            return MakeNetworkError(message, true);
    }
}

}  // namespace

HttpTransport::HttpTransport(TransportTimeouts timeouts) : timeouts_(timeouts) {}

Outcome<http::HttpResponse> HttpTransport::Send(const Endpoint& endpoint,
                                                const HttpRequest& request) const {
    const http::CurlLimits limits = LimitsFor(request, timeouts_);
    CURL* handle = http::PrepareThreadHandle(limits);
    if (!handle) {
        return MakeNetworkError("cannot set up an HTTP connection", false);
    }
    const Payload noBody;
    const Payload& payload = request.body ? *request.body : noBody;
    const uint64_t bodySize = payload.Size();
    const std::string url = (endpoint.tls ? "https://" : "http://") + endpoint.host + ":" +
                            std::to_string(endpoint.port) + request.target;
    const std::optional<http::CurlHeaderList> headers = BuildHeaders(endpoint, request, bodySize);
    if (!headers) {
        return MakeNetworkError("a header value holds a line break", false);
    }
    std::string localError;
    http::RequestBody body;
    body.size = bodySize;
    body.read = [&payload, &localError](uint64_t at, char* into, std::size_t size) {
        return payload.Read(at, into, size, localError);
    };
    body.onSent = request.onProgress;
    http::CurlExchange exchange(std::move(body), limits);
    char detail[CURL_ERROR_SIZE] = "";

    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_EXPECT_100_TIMEOUT_MS,
                     static_cast<long>(timeouts_.expectContinue.count()));
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    if (request.timeLimit.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeLimit.count()));
    }
    SetMethod(handle, request, bodySize);
    exchange.Attach(handle);

    const CURLcode code = curl_easy_perform(handle);
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    const int timesSent = std::max(1, exchange.TimesSent());
    if (code != CURLE_OK) {
        Error error = Failure(code, detail, exchange, localError, limits);
        error.SetAttempts(timesSent);
        return error;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    http::HttpResponse& response = exchange.Response();
    response.status = static_cast<int>(status);
    response.timesSent = timesSent;
    return std::move(response);
}

}  // namespace s3
