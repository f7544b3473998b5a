/*
 * Sends signed S3 requests and turns the answers into results or errors. Each public operation
 * builds a Call (method, bucket, key, query, headers, optional body and time limits) and hands it
 * to Execute. Execute repeats ExecuteOnce under the retry policy, spending a budget, backing off
 * exponentially and keeping to the call's deadline and retry window. ExecuteOnce resolves the
 * endpoint, signs with fresh credentials and the corrected clock, sends over the transport and
 * maps non-2xx answers through ErrorFromAnswer. The link clock, which the transport also gets,
 * tells Execute when a link failure is an outage to ride out at no cost.
 */
#include "s3/client.h"

#include <algorithm>
#include <charconv>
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

using http::HttpResponse;

namespace {

// This is the payload hash signed over plain HTTP when the call sets no x-amz-content-sha256
// header of its own, as HEAD, GET and DELETE calls here do not.
const char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Each metadata entry becomes an x-amz-meta- header, with the name used as given: {"owner", "ops"}
// gives x-amz-meta-owner: ops.
void AddMetadata(NameValues& headers, const Metadata& metadata) {
    for (const auto& [name, value] : metadata) {
        headers.emplace_back("x-amz-meta-" + name, value);
    }
}

// An empty value adds no header at all rather than an empty one.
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

// The server's time for correcting the clock: the HTTP Date header when it parses, else the error
// body's ServerTime read as ISO 8601, else nothing.
std::optional<TimePoint> ServerTimeOf(const HttpResponse& answer,
                                      const std::optional<XmlError>& parsed) {
    if (const auto date = ParseHttpDate(answer.Header("date"))) {
        return date;
    }
    return parsed ? ParseIso8601Time(parsed->serverTime) : std::nullopt;
}

}  // namespace

// Everything one logical request needs across all its attempts; Execute may send the same Call
// several times.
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
    // Not owned: it points at a payload that must outlive Execute, and stays null for calls
    // without a body.
    const Payload* body = nullptr;
    SendProgress onProgress;
    // CompleteMultipartUpload may report a failure inside a 200 answer.
    bool errorMayComeWith200 = false;
    // Longest silence before the answer; zero: the configured inactivity limit.
    std::chrono::milliseconds answerInactivity{0};
    // The whole answer arrives within this once the request is acknowledged; zero: the
    // configured answer limit.
    std::chrono::milliseconds answerTimeLimit{0};
    // All attempts together end within this; zero: only the retry budget ends them.
    std::chrono::milliseconds timeLimit{0};
    // A failure with a way to the server is retried only within this; zero: the budget alone
    // decides.
    std::chrono::milliseconds retryWindow{0};
};

struct Client::Response {
    HttpResponse http;
};

// The transport gets the configured timeouts and a pointer to the link clock that RidesOutOutage
// reads. clock_ is built from the configured clock and is the one ErrorFromAnswer corrects.
Client::Client(std::shared_ptr<CredentialsProvider> credentialsProvider,
               ClientConfiguration configuration)
    : credentialsProvider_(std::move(credentialsProvider)),
      configuration_(std::move(configuration)),
      linkClock_(std::make_unique<LinkClock>()),
      transport_(std::make_unique<HttpTransport>(
          TransportTimeouts{configuration_.connectTimeout, configuration_.inactivityTimeout,
                            configuration_.continueTimeout, configuration_.linkDownPatience,
                            configuration_.answerTimeLimit},
          linkClock_.get())),
      clock_(configuration_.clock) {}

Client::~Client() = default;

Outcome<Client::Response> Client::Execute(Call& call) const {
    using SteadyClock = std::chrono::steady_clock;
    const RetryPolicy& policy = configuration_.retryPolicy;
    const SteadyClock::time_point start = SteadyClock::now();
    // Used only when timeLimit is positive; otherwise it equals start and is never consulted.
    const SteadyClock::time_point deadline = start + call.timeLimit;
    // The budget is shared by all retries of this call. Each retry that is not riding out an
    // outage spends 1, or timeoutRetryCost after a timeout.
    int budget = policy.maxRetries;
    int timesSent = 0;
    for (int retry = 0;; ++retry) {
        std::chrono::milliseconds timeLeft{0};
        if (call.timeLimit.count() > 0) {
            // Never zero once a limit is set, because zero means "no limit" to ExecuteOnce; a
            // deadline already passed becomes 1 ms instead.
            timeLeft = std::max(std::chrono::milliseconds(1),
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - SteadyClock::now()));
        }
        Outcome<Response> outcome = ExecuteOnce(call, timeLeft);
        if (outcome.IsSuccess()) {
            return outcome;
        }
        Error error = outcome.GetError();
        // One ExecuteOnce may itself send the request more than once, so its attempt count is
        // added to a running total and the final error reports the total.
        timesSent += error.GetAttempts();
        error.SetAttempts(timesSent);
        if (!error.ShouldRetry()) {
            return error;
        }
        // Riding out an outage costs nothing and ignores the retry window; only the deadline check
        // below can still end it.
        if (!RidesOutOutage(call, error)) {
            // Example: with a budget of 3 and a timeoutRetryCost of 2, one timeout retry leaves 1,
            // and the next timeout (cost 2 > 1) returns its error.
            const int cost = error.IsTimeout() ? policy.timeoutRetryCost : 1;
            const bool windowPassed =
                call.retryWindow.count() > 0 && SteadyClock::now() - start >= call.retryWindow;
            if (windowPassed || cost > budget) {
                return error;
            }
            budget -= cost;
        }
        // The delay doubles with each retry: with a 100 ms scale factor, retries 0, 1 and 2 wait
        // 100, 200 and 400 ms, capped at maxDelay. The shift stops at 20 so it cannot overflow.
        const std::chrono::milliseconds delay = std::min<std::chrono::milliseconds>(
            policy.scaleFactor * (1LL << std::min(retry, 20)), policy.maxDelay);
        // Rather than wake at or past the deadline, the loop returns the last real error.
        if (call.timeLimit.count() > 0 && SteadyClock::now() + delay >= deadline) {
            return error;
        }
        std::this_thread::sleep_for(delay);
    }
}

// A failure for want of a way to the server is the link's, not the server's, once a way there
// has been seen working and the server was not last found silent: retried at no cost while the
// outage is young, or until the call's own deadline. Before that, the name, the address or the
// server may be what is wrong, and the budget decides as for any failure.
bool Client::RidesOutOutage(const Call& call, const Error& error) const {
    const std::optional<LinkClock::Clock::time_point> reached = linkClock_->LastReached();
    // There is no outage to ride out unless the error is a link failure, a way to the server has
    // been seen working, and the link clock does not mark the server silent.
    if (!error.IsLinkDown() || !reached || linkClock_->ServerSilent()) {
        return false;
    }
    // A call with its own deadline rides the outage out until Execute's deadline check stops it.
    if (call.timeLimit.count() > 0) {
        return true;
    }
    // Without a deadline, the outage is ridden out only while the time since the server was last
    // reached is under outageAllowance.
    return std::chrono::steady_clock::now() - *reached < configuration_.retryPolicy.outageAllowance;
}

// An error answer, and what it shows of the server's clock: a refusal for a clock too far off
// corrects the clock and becomes worth another attempt.
Error Client::ErrorFromAnswer(const HttpResponse& answer) const {
    // An answer with no parsable error XML, such as a HEAD answer without a body, gets the code
    // Unknown and a message like "HTTP status 503".
    const std::optional<XmlError> parsed = ParseErrorXml(answer.body);
    const Error error =
        parsed ? MakeServiceError(parsed->code, parsed->message, answer.status)
               : MakeServiceError("Unknown", "HTTP status " + std::to_string(answer.status),
                                  answer.status);
    // CorrectFrom uses the code and the server's time to decide whether the clock was adjusted. If
    // it was, the same error is rebuilt as retryable, so the next attempt signs with the corrected
    // time.
    if (clock_.CorrectFrom(error.GetExceptionName(), ServerTimeOf(answer, parsed))) {
        return Error(error.GetExceptionName(), error.GetMessage(), error.GetResponseCode(), true);
    }
    return error;
}

Outcome<Client::Response> Client::ExecuteOnce(const Call& call,
                                              std::chrono::milliseconds timeLimit) const {
    // The address is resolved on every attempt, and a failure to resolve is final because nothing
    // changes between attempts.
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

    // Over TLS the body goes unsigned. Over plain HTTP the hash comes from the call's
    // x-amz-content-sha256 header (the last one wins), or the default when there is none.
    std::string payloadHash = "UNSIGNED-PAYLOAD";
    if (!endpoint.tls) {
        payloadHash = kEmptySha256;
        for (const auto& [name, value] : call.headers) {
            if (name == "x-amz-content-sha256") {
                payloadHash = value;
            }
        }
    }
    // Credentials are fetched on every attempt, so each signature uses the provider's current
    // credentials and the clock as last corrected.
    const Credentials credentials = credentialsProvider_->GetCredentials();
    const std::string amzDate = FormatAmzDate(clock_.Now());

    SigningRequest signing;
    signing.method = call.method;
    signing.canonicalUri = path;
    signing.query = call.query;
    signing.payloadHash = payloadHash;
    // The signed headers are host, date and payload hash first, then the session token when there
    // is one, then the call's own headers.
    signing.headers.emplace_back("host", endpoint.HostHeader());
    signing.headers.emplace_back("x-amz-date", amzDate);
    signing.headers.emplace_back("x-amz-content-sha256", payloadHash);
    if (!credentials.sessionToken.empty()) {
        signing.headers.emplace_back("x-amz-security-token", credentials.sessionToken);
    }
    for (const auto& header : call.headers) {
        // This header was already signed above with the value chosen for payloadHash; copying it
        // again would send and sign it twice.
        if (header.first != "x-amz-content-sha256") {
            signing.headers.push_back(header);
        }
    }

    HttpRequest request;
    request.method = call.method;
    request.target = path;
    std::string query;
    // The query keeps the call's order, with names and values URI-encoded. An empty value gives a
    // bare name, so {{"uploads", ""}} becomes "?uploads", while partNumber 3 with uploadId x
    // becomes "?partNumber=3&uploadId=x".
    for (const auto& [name, value] : call.query) {
        query += (query.empty() ? "?" : "&") + UriEncode(name, false);
        if (!value.empty()) {
            query += "=" + UriEncode(value, false);
        }
    }
    request.target += query;
    // The headers sent are the signed ones, in the same order, plus an Authorization header
    // computed over them.
    request.headers = signing.headers;
    request.headers.emplace_back(
        "Authorization", Authorization(signing, credentials, amzDate, configuration_.region, "s3"));
    request.body = call.body;
    request.onProgress = call.onProgress;
    request.answerInactivity = call.answerInactivity;
    request.answerTimeLimit = call.answerTimeLimit;
    // This is the time Execute has left; zero leaves the attempt to the transport's own limits.
    request.timeLimit = timeLimit;

    Outcome<HttpResponse> sent = transport_->Send(endpoint, request);
    if (!sent.IsSuccess()) {
        return sent.GetError();
    }
    const HttpResponse& answer = sent.GetResult();
    // Any answer outside 2xx, 3xx included, becomes a service error carrying the number of sends
    // the transport made for it.
    if (answer.status < 200 || answer.status >= 300) {
        Error error = ErrorFromAnswer(answer);
        error.SetAttempts(answer.timesSent);
        return error;
    }
    // Only CompleteMultipartUpload sets this flag; error XML inside a 2xx body is then treated as
    // status 500.
    if (call.errorMayComeWith200) {
        if (const auto parsed = ParseErrorXml(answer.body)) {
            // Reported inside a 200: the usual strategy retries it as a server fault.
            Error error = MakeServiceError(parsed->code, parsed->message, 500);
            error.SetAttempts(answer.timesSent);
            return error;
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
    // A body that cannot be hashed fails the call before anything is sent, as a non-retryable
    // local-file error.
    if (!DigestPayload(body, plainHttp, digests, message)) {
        return Error(kLocalFile, message, 0, false);
    }
    call.headers.emplace_back("Content-MD5", digests.md5Base64);
    if (plainHttp) {
        call.headers.emplace_back("x-amz-content-sha256", digests.sha256Hex);
    }
    // The digest headers and the body are set on the call once, so every retry in Execute sends
    // the same headers and the same payload.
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
    // The ETag is returned as the answer's header gives it.
    return PutObjectResult{outcome.GetResult().http.Header("etag")};
}

Outcome<CreateMultipartUploadResult> Client::CreateMultipartUpload(
    const CreateMultipartUploadRequest& request) const {
    // The empty-valued "uploads" parameter makes the query "?uploads". No body is sent, so over
    // plain HTTP the default payload hash is signed.
    Call call("POST", request.bucket, request.key, {{"uploads", ""}});
    AddObjectHeaders(call.headers, request);
    const Outcome<Response> outcome = Execute(call);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    const auto uploadId = ParseUploadId(outcome.GetResult().http.body);
    // A 2xx answer with no UploadId is a malformed response and is not retried.
    if (!uploadId) {
        return Error(kMalformedResponse, "no UploadId in the answer", 200, false);
    }
    return CreateMultipartUploadResult{*uploadId};
}

Outcome<UploadPartResult> Client::UploadPart(const UploadPartRequest& request) const {
    // The part number is sent as decimal text next to the upload id.
    Call call("PUT", request.bucket, request.key,
              {{"partNumber", std::to_string(request.partNumber)}, {"uploadId", request.uploadId}});
    const Outcome<Response> outcome = ExecuteWithBody(call, request.body, request.onProgress);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    const std::string eTag = outcome.GetResult().http.Header("etag");
    // An empty or missing ETag header is a malformed-response error, not a result.
    if (eTag.empty()) {
        return Error(kMalformedResponse, "no ETag in the answer", 200, false);
    }
    return UploadPartResult{eTag};
}

Outcome<CompleteMultipartUploadResult> Client::CompleteMultipartUpload(
    const CompleteMultipartUploadRequest& request) const {
    Call call("POST", request.bucket, request.key, {{"uploadId", request.uploadId}});
    call.errorMayComeWith200 = true;
    // The answer limits come from the settings specific to completing an upload instead of the
    // general ones.
    call.answerInactivity = configuration_.completeInactivityTimeout;
    call.answerTimeLimit = configuration_.completeAnswerTimeLimit;
    // The body is local and call.body points at it, which holds because Execute returns before it
    // goes. Unlike ExecuteWithBody, no Content-MD5 is added here.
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
    // An abort is bounded by a total time limit, the longest silence before the answer and a retry
    // window, so it can end before the retry budget runs out.
    call.timeLimit = configuration_.abortTimeLimit;
    call.answerInactivity = configuration_.abortInactivityTimeout;
    call.retryWindow = configuration_.abortRetryWindow;
    const Outcome<Response> outcome = Execute(call);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    return AbortMultipartUploadResult{};
}

Outcome<HeadObjectResult> Client::HeadObject(const HeadObjectRequest& request) const {
    Call call("HEAD", request.bucket, request.key);
    const Outcome<Response> outcome = Execute(call);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    const HttpResponse& answer = outcome.GetResult().http;
    const std::string length = answer.Header("content-length");
    HeadObjectResult result;
    // The whole Content-Length must parse as a number: "" fails, "12a" fails because parsing stops
    // at 'a', and so does a value outside the field's range.
    const auto [end, failure] =
        std::from_chars(length.data(), length.data() + length.size(), result.contentLength);
    if (length.empty() || failure != std::errc() || end != length.data() + length.size()) {
        return Error(kMalformedResponse, "no object size in the answer", answer.status, false);
    }
    // The ETag may be empty; only the size is required.
    result.eTag = answer.Header("etag");
    return result;
}

Outcome<ListPartsResult> Client::ListParts(const ListPartsRequest& request) const {
    Call call("GET", request.bucket, request.key, {{"uploadId", request.uploadId}});
    const Outcome<Response> outcome = Execute(call);
    if (!outcome.IsSuccess()) {
        return outcome.GetError();
    }
    auto listing = ParseListParts(outcome.GetResult().http.body);
    // A 2xx answer whose body is not a parts listing is a malformed-response error.
    if (!listing) {
        return Error(kMalformedResponse, "unexpected ListParts answer", 200, false);
    }
    return *listing;
}

}  // namespace s3
