#pragma once

#include <chrono>
#include <string>

#include "orsinel/build_config.h"
#include "s3/clock_skew.h"

namespace s3 {

// How long the way to the server may be gone before a request stops waiting for it. A silent
// connection is kept that long while the link is down (ClientConfiguration::linkDownPatience),
// and failures for want of a way cost nothing while the way was last seen working less than that
// ago (RetryPolicy::outageAllowance). Both count from the last sign of the way, so a drop that
// outlasts the patience has used up the allowance too: the connection kept through it, and every
// attempt after it, are then charged as usual. Long enough for a minute's drop and the silence
// after it, short enough that a server gone for good ends the run within minutes.
constexpr std::chrono::milliseconds kLinkOutageLimit{90000};

// Retries inside the client. A retryable failure is sent again while the request's budget of
// maxRetries lasts: a retry costs 1, or timeoutRetryCost after a time-out, so that a server
// that stopped answering is given up after a few slow attempts while quick failures get all
// of them. A failure for want of a way to the server (Error::IsLinkDown) costs nothing once a
// way there has been seen working in this client (an answer, or a connection made), while it
// was seen less than outageAllowance ago, and unless the server was last found reached but
// silent: a link that drops for up to a minute fails every connection quickly, and the link, not
// the server, is at fault; but a name that does not resolve, or a server whose queue of
// connections is full, fails as it always did. Before the n-th retry (counted from 0) it waits
// scaleFactor * 2^n, at most maxDelay.
struct RetryPolicy {
    int maxRetries = 10;
    int timeoutRetryCost = 5;
    // Tied to ClientConfiguration::linkDownPatience: see kLinkOutageLimit.
    std::chrono::milliseconds outageAllowance{kLinkOutageLimit};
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
    // Longest time in which nothing moves: no byte of the request acknowledged by the server,
    // none of the answer received.
    std::chrono::milliseconds inactivityTimeout{10000};
    // Longest silence a connection is kept while the link to the server is down: TCP resumes the
    // connection once it is back (see http::LinkWatch). Tied to RetryPolicy::outageAllowance: see
    // kLinkOutageLimit.
    std::chrono::milliseconds linkDownPatience{kLinkOutageLimit};
    // Once the server has acknowledged the whole request (or its answer has begun), the answer
    // is complete within this, however it trickles; the request's own bytes take as long as the
    // link needs. Longer than linkDownPatience, which a drop while the answer waits may use up.
    std::chrono::milliseconds answerTimeLimit{120000};
    // Longest silence before the answer to CompleteMultipartUpload: the server assembles the
    // object first. Amazon S3 sends blanks meanwhile; other servers stay silent (s3rver for
    // seconds per GiB).
    std::chrono::milliseconds completeInactivityTimeout{120000};
    // The whole answer to CompleteMultipartUpload, blanks included, arrives within this.
    std::chrono::milliseconds completeAnswerTimeLimit{600000};
    // AbortMultipartUpload cleans up after a failure: all its attempts together end within
    // abortTimeLimit, which outlasts a short drop of the link. A server that is reached but
    // answers nothing ends an attempt after abortInactivityTimeout; failures other than for want
    // of a way are retried only within abortRetryWindow of the first attempt.
    std::chrono::milliseconds abortTimeLimit{30000};
    std::chrono::milliseconds abortInactivityTimeout{5000};
    std::chrono::milliseconds abortRetryWindow{5000};
    // How long a request with a body waits for "100 Continue" before sending anyway.
    std::chrono::milliseconds continueTimeout{1000};
    RetryPolicy retryPolicy;
    // The time requests are signed with, before the correction that a server's answer may call
    // for; empty: the system clock.
    WallClock clock;
};

}  // namespace s3
