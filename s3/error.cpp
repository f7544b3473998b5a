/*
 * Builds s3::Error values for service answers, transport failures and time-outs, and decides
 * whether each may be retried. Service errors retry by HTTP status or by code, while network and
 * time-out errors carry kNetworkConnection with status 0.
 */
#include "s3/error.h"

#include <array>
#include <string_view>

namespace s3 {
namespace {

bool IsRetryableCode(std::string_view code) {
    static constexpr std::array<std::string_view, 9> kRetryable = {
        "SlowDown",       "Throttling",           "ThrottlingException",
        "RequestTimeout", "RequestTimeTooSkewed", "ExpiredToken",
        "InternalError",  "ServiceUnavailable",   "RequestThrottled"};
    for (std::string_view candidate : kRetryable) {
        if (candidate == code) {
            return true;
        }
    }
    return false;
}

}  // namespace

Error MakeServiceError(std::string code, std::string message, int responseCode) {
    // Example: 503 retries by status alone, 400 with "RequestTimeTooSkewed" retries by its code,
    // and 403 "AccessDenied" does not retry.
    const bool retryable = responseCode >= 500 || responseCode == 429 || IsRetryableCode(code);
    return Error(std::move(code), std::move(message), responseCode, retryable);
}

Error MakeNetworkError(std::string message, bool retryable) {
    return Error(kNetworkConnection, std::move(message), 0, retryable);
}

Error MakeTimeoutError(std::string message) {
    // The last argument marks the error as a time-out for IsTimeout.
    return Error(kNetworkConnection, std::move(message), 0, true, true);
}

}  // namespace s3
