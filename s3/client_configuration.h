#pragma once

#include <chrono>
#include <string>

#include "orsinel/build_config.h"

namespace s3 {

// Retries inside the client: a retryable failure is sent again up to maxRetries times,
// waiting scaleFactor * 2^n before the n-th retry (counted from 0).
struct RetryPolicy {
    int maxRetries = 10;
    std::chrono::milliseconds scaleFactor{25};
};

struct ClientConfiguration {
    std::string region = "us-east-1";
    // Empty: Amazon S3's virtual-hosted endpoints. Otherwise http(s)://host:port of an
    // S3-compatible server, addressed path-style.
    std::string endpointOverride = orsinel::build::kS3Endpoint;
    std::chrono::milliseconds connectTimeout{3000};
    // Longest time without a byte sent or received; no request has an overall deadline.
    std::chrono::milliseconds inactivityTimeout{30000};
    // How long a request with a body waits for "100 Continue" before sending anyway.
    std::chrono::milliseconds continueTimeout{1000};
    RetryPolicy retryPolicy;
};

}  // namespace s3
