#pragma once

#include <string>
#include <utility>

namespace s3 {

// A failed request: the S3 error code as the exception name ("InvalidAccessKeyId",
// "BadDigest", ...), or a name of our own for failures below HTTP ("NetworkConnection",
// "LocalFile", "MalformedResponse").
class Error {
  public:
    Error() = default;
    Error(std::string exceptionName, std::string message, int responseCode, bool retryable,
          bool timedOut = false)
        : exceptionName_(std::move(exceptionName)),
          message_(std::move(message)),
          responseCode_(responseCode),
          retryable_(retryable),
          timedOut_(timedOut) {}

    const std::string& GetExceptionName() const { return exceptionName_; }
    const std::string& GetMessage() const { return message_; }
    // The HTTP status, 0 when no answer arrived.
    int GetResponseCode() const { return responseCode_; }
    bool ShouldRetry() const { return retryable_; }
    // No connection within the connect time-out, or no byte moved for the inactivity time-out.
    bool IsTimeout() const { return timedOut_; }
    // How often the request went out, the HTTP library's own resends included. After more
    // than one, an earlier one may have been carried out though its answer never arrived.
    int GetAttempts() const { return attempts_; }
    void SetAttempts(int attempts) { attempts_ = attempts; }
    // No way to the server was found: no name, no route, no connection within the connect
    // time-out, or a silence during which the link was found down.
    bool IsLinkDown() const { return linkDown_; }
    void SetLinkDown(bool linkDown) { linkDown_ = linkDown; }

  private:
    std::string exceptionName_;
    std::string message_;
    int responseCode_ = 0;
    bool retryable_ = false;
    bool timedOut_ = false;
    int attempts_ = 1;
    bool linkDown_ = false;
};

// Names for failures that have no S3 error code.
inline constexpr const char* kNetworkConnection = "NetworkConnection";
inline constexpr const char* kLocalFile = "LocalFile";
inline constexpr const char* kMalformedResponse = "MalformedResponse";

// An S3 answer's error, retryable as the usual S3 client strategy has it: throttling,
// time-outs, skewed clocks, expired tokens, 429 and every 5xx.
Error MakeServiceError(std::string code, std::string message, int responseCode);
// A transport failure: retryable unless the peer could not be trusted.
Error MakeNetworkError(std::string message, bool retryable = true);
// A server that did not connect or stopped answering: retryable, and a time-out.
Error MakeTimeoutError(std::string message);

}  // namespace s3
