/*
 * Builds and runs one HTTP request on the calling thread's curl handle. Send works out the
 * effective limits, takes the thread's prepared handle and the checked header list, then sets URL,
 * protocol, target, connection reuse, time limits and method before a CurlExchange installs its
 * callbacks and curl_easy_perform runs. Afterwards the per-request pointers are cleared from the
 * handle. The outcome becomes a Result: on failure a Failure and Cause with the deadline's or the
 * library's words, otherwise the status and the response the exchange gathered.
 */
#include "http/exchange.h"

#include <algorithm>
#include <memory>

#include "http/curl_exchange.h"

namespace http {
namespace {

std::string UrlOf(const Request& request) {
    const std::string origin = std::string(request.tls ? "https://" : "http://") +
                               request.server.host + ":" + std::to_string(request.server.port);
    // With a verbatim target the URL's path is only "/": the real target reaches the request line
    // through CURLOPT_REQUEST_TARGET in Send.
    return request.verbatimTarget ? origin + "/" : origin + request.target;
}

void SetMethod(CURL* handle, const Request& request) {
    const std::string& method = request.method;
    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        return;
    }
    // Any body, or PUT and POST even with size 0, makes an upload with its length announced, so an
    // empty POST still sends a zero length.
    if (request.body.size > 0 || method == "PUT" || method == "POST") {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // HTTPGET and UPLOAD already send GET and PUT; every other method, POST included, is named
    // explicitly, so a POST goes out as an upload carrying the POST verb.
    if (method != "GET" && method != "PUT") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// The connect limit is never longer than the whole exchange may take.
Limits Effective(Limits limits) {
    // A zero total means no deadline, so the connect limit stays as given; with connect 3000 ms
    // and total 1000 ms, connect becomes 1000 ms.
    if (limits.total.count() > 0) {
        limits.connect = std::min(limits.connect, limits.total);
    }
    return limits;
}

Result Failed(Failure failure, Cause cause, std::string detail = {}) {
    Result result;
    result.failure = failure;
    result.cause = cause;
    result.detail = std::move(detail);
    return result;
}

// The order decides between causes: an unreadable body wins over silence, silence over a deadline,
// and a deadline over the answer's size. curl's own time-out counts as a deadline, and anything
// else is transport.
Cause CauseOf(CURLcode code, const CurlExchange& exchange) {
    if (exchange.BodyUnreadable()) {
        return Cause::kBodyUnreadable;
    }
    if (exchange.TimedOut()) {
        return Cause::kSilence;
    }
    if (!exchange.DeadlinePassed().empty() || code == CURLE_OPERATION_TIMEDOUT) {
        return Cause::kDeadline;
    }
    if (exchange.AnswerTooLarge()) {
        return Cause::kAnswerTooLarge;
    }
    return Cause::kTransport;
}

}  // namespace

// The first match in arrival order wins. The name must already be lower case, as stored names are.
// An absent header and an empty value both give an empty string.
std::string HttpResponse::Header(std::string_view lowerCaseName) const {
    for (const auto& [key, value] : headers) {
        if (key == lowerCaseName) {
            return value;
        }
    }
    return {};
}

RequestBody RequestBody::FromText(const std::string& text) {
    RequestBody body;
    body.size = text.size();
    // The reader holds the text by reference, which is why it must outlive the request.
    body.read = [&text](uint64_t at, char* into, std::size_t size) {
        text.copy(into, size, static_cast<std::size_t>(at));
        return true;
    };
    return body;
}

Result Send(const Request& request) {
    const Limits limits = Effective(request.limits);
    CURL* handle = PrepareThreadHandle(limits);
    if (!handle) {
        return Failed(Failure::kSetup, Cause::kNoHandle);
    }
    const std::optional<CurlHeaderList> headers = MakeHeaderList(request.headerLines);
    if (!headers) {
        return Failed(Failure::kSetup, Cause::kBadHeaderLine);
    }
    const std::string url = UrlOf(request);
    CurlExchange exchange(request.body, limits);
    // Starts empty so that, when curl writes nothing into it, the fallback to curl_easy_strerror
    // applies.
    char detail[CURL_ERROR_SIZE] = "";

    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.tls ? "https" : "http");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (request.verbatimTarget) {
        // Not through curl's URL rules.
        curl_easy_setopt(handle, CURLOPT_REQUEST_TARGET, request.target.c_str());
    } else {
        curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    }
    if (request.ownConnection) {
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_EXPECT_100_TIMEOUT_MS,
                     static_cast<long>(request.expectContinue.count()));
    if (request.uploadPiece > 0) {
        curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(request.uploadPiece));
    }
    if (limits.total.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    SetMethod(handle, request);
    exchange.Attach(handle);

    const CURLcode code = curl_easy_perform(handle);
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    // Reported as at least one even when the exchange counted no send.
    const int timesSent = std::max(1, exchange.TimesSent());
    if (code != CURLE_OK) {
        // A passed deadline's own text comes first, then curl's error buffer, then curl's generic
        // text for the code.
        std::string said = exchange.DeadlinePassed();
        if (said.empty()) {
            said = *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
        }
        Result result = Failed(exchange.FailureOf(code), CauseOf(code, exchange), std::move(said));
        result.response.timesSent = timesSent;
        result.linkDown = exchange.LinkDown(code);
        result.lastMoved = exchange.LastMoved();
        return result;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    Result result;
    result.response = std::move(exchange.Response());
    result.response.status = static_cast<int>(status);
    result.response.timesSent = timesSent;
    result.lastMoved = exchange.LastMoved();
    return result;
}

}  // namespace http
