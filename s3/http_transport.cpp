/*
 * Carries an S3 HttpRequest over http::Send and turns the result into an Outcome, reporting to an
 * optional shared LinkClock. Send builds the header lines, the limits and a body reader over the
 * Payload. It then either returns the answer and marks the clock answered, or maps the failure to
 * an Error carrying its attempts and link state. LinkClock keeps the latest reached time in an
 * atomic that only moves forward, so threads sharing one clock cannot set it back.
 */
#include "s3/http_transport.h"

#include <vector>

#include "platform/text.h"

namespace s3 {
namespace {

// How much of the body is asked for at a time: larger buffers measured no faster, only
// bigger, with up to 25 sending threads.
constexpr std::size_t kUploadPiece = 64 * 1024;

std::vector<std::string> HeaderLines(const Endpoint& endpoint, const HttpRequest& request,
                                     uint64_t bodySize) {
    // The Host the request was signed with, not one derived from the URL.
    std::vector<std::string> lines = {"Host: " + endpoint.HostHeader()};
    // Any "host" header in the request, in any case, is skipped so only the endpoint's Host line
    // goes out.
    for (const auto& [name, value] : request.headers) {
        if (platform::LowerCase(name) != "host") {
            // "Name;" sends a header with an empty value.
            lines.push_back(value.empty() ? name + ";" : name + ": " + value);
        }
    }
    lines.push_back("Accept:");
    // "Expect: 100-continue" is announced only when there is a body; an empty body gets "Expect:"
    // with no value.
    lines.push_back(bodySize > 0 ? "Expect: 100-continue" : "Expect:");
    return lines;
}

http::Limits LimitsFor(const HttpRequest& request, const TransportTimeouts& timeouts) {
    // The inactivity limit starts as the bound for both sending and receiving, and a request's
    // answerInactivity then replaces only the receive side.
    http::Limits limits{timeouts.connect, timeouts.inactivity, timeouts.inactivity,
                        request.timeLimit};
    limits.linkDownPatience = timeouts.linkDownPatience;
    limits.answer = timeouts.answer;
    // A zero request value keeps the transport's default, for both the receive silence and the
    // answer limit.
    if (request.answerInactivity.count() > 0) {
        limits.receiveInactivity = request.answerInactivity;
    }
    if (request.answerTimeLimit.count() > 0) {
        limits.answer = request.answerTimeLimit;
    }
    return limits;
}

Error Failure(const http::Result& result, const std::string& localError,
              const http::Limits& limits) {
    // A body read error outranks the transport's cause and is reported as a non-retryable
    // kLocalFile error.
    if (!localError.empty()) {
        return Error(kLocalFile, localError, 0, false);
    }
    switch (result.cause) {
        case http::Cause::kSilence:
            // With the defaults this reads "no byte sent for 10000 ms or received for 10000 ms",
            // unless answerInactivity changed the receive side.
            return MakeTimeoutError(
                "no byte sent for " + std::to_string(limits.sendInactivity.count()) +
                " ms or received for " + std::to_string(limits.receiveInactivity.count()) + " ms");
        case http::Cause::kDeadline:
            return MakeTimeoutError(result.detail);
        case http::Cause::kAnswerTooLarge:
            return MakeNetworkError("answer too large");
        case http::Cause::kNoHandle:
            return MakeNetworkError("cannot set up an HTTP connection", false);
        case http::Cause::kBadHeaderLine:
            return MakeNetworkError("a header value holds a line break", false);
        default:
            break;
    }
    // Other causes are classed by failure kind: trust-store and setup failures are final, and the
    // rest may be retried.
    switch (*result.failure) {
        case http::Failure::kTlsPeerUnverified:
        case http::Failure::kTlsTrustStore:
            return MakeNetworkError("server not trusted: " + result.detail, false);
        case http::Failure::kSetup:
            return MakeNetworkError(result.detail, false);
        default:
            return MakeNetworkError(result.detail, true);
    }
}

}  // namespace

void LinkClock::Reached(Clock::time_point when) {
    // Time points are stored as raw tick counts so they fit in a lock-free atomic.
    const Clock::rep moment = when.time_since_epoch().count();
    Clock::rep known = lastReached_.load();
    // compare_exchange_weak reloads known on failure, so the loop stops once the stored time is at
    // least moment; an older time never overwrites a newer one.
    while (moment > known && !lastReached_.compare_exchange_weak(known, moment)) {
    }
}

void LinkClock::Answered(Clock::time_point when) {
    // Only an answer clears the silent flag, since a connection alone shows the server reached but
    // not that it responds.
    serverSilent_ = false;
    Reached(when);
}

std::optional<LinkClock::Clock::time_point> LinkClock::LastReached() const {
    const Clock::rep moment = lastReached_.load();
    // kNever, the smallest tick count, stands for no way seen working yet.
    if (moment == kNever) {
        return std::nullopt;
    }
    return Clock::time_point(Clock::duration(moment));
}

HttpTransport::HttpTransport(TransportTimeouts timeouts, LinkClock* linkClock)
    : timeouts_(timeouts), linkClock_(linkClock) {}

Outcome<http::HttpResponse> HttpTransport::Send(const Endpoint& endpoint,
                                                const HttpRequest& request) const {
    // A request without a body sends an empty text payload of size 0.
    const Payload noBody;
    const Payload& payload = request.body ? *request.body : noBody;
    const uint64_t bodySize = payload.Size();
    std::string localError;

    http::Request exchange;
    exchange.method = request.method;
    exchange.tls = endpoint.tls;
    exchange.server = {endpoint.host, endpoint.port};
    exchange.target = request.target;
    exchange.headerLines = HeaderLines(endpoint, request, bodySize);
    exchange.body.size = bodySize;
    // The lambda holds payload and localError by reference, and both outlive http::Send; a failed
    // read leaves its message in localError for Failure.
    exchange.body.read = [&payload, &localError](uint64_t at, char* into, std::size_t size) {
        return payload.Read(at, into, size, localError);
    };
    exchange.body.onSent = request.onProgress;
    exchange.limits = LimitsFor(request, timeouts_);
    exchange.expectContinue = timeouts_.expectContinue;
    exchange.uploadPiece = kUploadPiece;

    http::Result result = http::Send(exchange);
    if (result.Answered()) {
        if (linkClock_) {
            linkClock_->Answered(LinkClock::Clock::now());
        }
        return std::move(result.response);
    }
    Error error = Failure(result, localError, exchange.limits);
    // timesSent counts the library's own resends, so a caller can tell that an earlier attempt may
    // have been carried out.
    error.SetAttempts(result.response.timesSent);
    error.SetLinkDown(result.linkDown);
    // Failures on this side (a body unreadable, a header refused) show nothing of the way.
    if (linkClock_ && result.lastMoved) {
        // The clock only moves when bytes moved on a connection; lastMoved is empty for failures
        // on this side.
        linkClock_->Reached(*result.lastMoved);
        // A time-out while the link was not found down means the server was reached but fell
        // silent.
        if (error.IsTimeout() && !result.linkDown) {
            linkClock_->FoundSilent();
        }
    }
    return error;
}

}  // namespace s3
