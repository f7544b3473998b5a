#pragma once

#include <chrono>
#include <string>

#include "orsinel/build_config.h"
#include "s3/clock_skew.h"

namespace s3 {

// Retries inside the client. A retryable failure is sent again while the request's budget of
// maxRetries lasts: a retry costs 1, or timeoutRetryCost after a time-out, so that a server
// that stopped answering is given up after a few slow attempts while quick failures get all
// of them. A failure for want of a way to the server (Error::IsLinkDown) costs nothing while
// the client has seen no way there for less than outageAllowance: a link that drops for up to
// a minute fails every connection quickly, and the link, not the server, is at fault. Before
// the n-th retry (counted from 0) it waits scaleFactor * 2^n, at most maxDelay.
struct RetryPolicy {
    int maxRetries = 10;
    int timeoutRetryCost = 5;
    std::chrono::milliseconds outageAllowance{90000};
    std::chrono::milliseconds scaleFactor{25};
    std::chrono::milliseconds maxDelay{1000};
};

struct ClientConfiguration {
    std::string region = "us-east-1";
    // Empty: Amazon S3's virtual-hosted endpoints. Otherwise http(s)://host:port of an
    // S3-compatible server, addressed path-style.
    std::string endpointOverride = orsinel::build::kS3Endpoint;
    // Name lookup, TCP and the TLS handshake together.
    std::chrono::milliseconds connectTimeout{3000};
    // Longest time without a byte sent or received; no request has an overall deadline.
    std::chrono::milliseconds inactivityTimeout{10000};
    // Longest silence a connection is kept while no new connection to the server can be made
    // either: the link is down, and TCP resumes the connection once it is back (see
    // http::LinkWatch).
    std::chrono::milliseconds linkDownPatience{90000};
    // Longest silence before the answer to CompleteMultipartUpload: the server assembles the
    // object first. Amazon S3 sends blanks meanwhile; other servers stay silent (s3rver for
    // seconds per GiB).
    std::chrono::milliseconds completeInactivityTimeout{120000};
    // AbortMultipartUpload cleans up after a failure: all its attempts together end within
    // abortTimeLimit, which outlasts a short drop of the link; a server that is reached but
    // answers nothing ends it after abortInactivityTimeout, and is not asked again.
    std::chrono::milliseconds abortTimeLimit{30000};
    std::chrono::milliseconds abortInactivityTimeout{5000};
    // How long a request with a body waits for "100 Continue" before sending anyway.
    std::chrono::milliseconds continueTimeout{1000};
    RetryPolicy retryPolicy;
    // The time requests are signed with, before the correction that a server's answer may call
    // for; empty: the system clock.
    WallClock clock;
};

}  // namespace s3
