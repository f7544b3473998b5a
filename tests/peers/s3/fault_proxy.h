#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace s3_test {

// What the proxy does with one request.
struct FaultAction {
    enum class Kind {
        Forward,      // to the server and back
        SlowBody,     // forward, taking the body from the client `piece` bytes `pause` apart
        SlowAnswer,   // forward, passing the answer on `piece` bytes `pause` apart
        Drop,         // let `bodyBytes` of the body in, then reset the connection
        Answer,       // take the whole body, then answer `status` with the S3 error `code`
        EarlyAnswer,  // answer after `bodyBytes` of the body, then close the connection
        Stall,        // take whatever comes and never answer
        Hold,         // forward, and pass the server's answer on only after `pause`
        LoseAnswer,   // forward, then drop the server's answer and reset the connection
        Blanks,       // answer 200 at once, then `blanks` blanks `pause` apart, then the server's
                      // answer body; with a `code`, an S3 error instead, and nothing forwarded
    };
    Kind kind = Kind::Forward;
    int status = 0;
    std::string code;
    // The Date header of an answer the proxy makes; empty: the current time.
    std::string date;
    uint64_t bodyBytes = 0;
    std::size_t piece = 0;
    int blanks = 0;
    std::chrono::milliseconds pause{0};

    static FaultAction Forward() { return {}; }
    static FaultAction SlowBody(std::size_t piece, std::chrono::milliseconds pause);
    static FaultAction SlowAnswer(std::size_t piece, std::chrono::milliseconds pause);
    static FaultAction Drop(uint64_t bodyBytes);
    static FaultAction Answer(int status, std::string code);
    // With bodyBytes 0 the answer comes instead of "100 Continue", before any of the body.
    static FaultAction EarlyAnswer(int status, std::string code, uint64_t bodyBytes = 0);
    static FaultAction Stall();
    static FaultAction Hold(std::chrono::milliseconds pause);
    static FaultAction LoseAnswer();
    // The server's own answer comes after the blanks unless `code` names an error.
    static FaultAction Blanks(int blanks, std::chrono::milliseconds pause, std::string code = "");
};

// One request as the proxy saw it.
struct ProxiedRequest {
    std::string kind;  // "put", "part", "create", "complete", "abort", "head" or "other"
    int partNumber = 0;
    std::string uploadId;  // as it stands in the query, when there is one
    std::string amzDate;   // the x-amz-date header
    int attempt = 0;       // 1 for the first request of this kind and part number, then 2, ...
    uint64_t bodySize = 0;
    FaultAction::Kind action = FaultAction::Kind::Forward;
};

// Decides each request's fate; called one request at a time.
using FaultScript = std::function<FaultAction(const ProxiedRequest&)>;

// Whether S3 would refuse the request as "RequestTimeTooSkewed": signed more than 15 minutes
// from the proxy's clock, or with no readable time.
bool SignedOutsideS3Window(const ProxiedRequest& request);

// An HTTP/1.1 proxy on 127.0.0.1 between an S3 client and an S3 server on a loopback port
// (plain HTTP), which does to every request what the script says. Connections are kept alive
// on both sides as long as the faults allow.
class FaultProxy {
  public:
    // upstreamPort 0: no server behind; only requests the script does not forward are served.
    FaultProxy(uint16_t upstreamPort, FaultScript script, uint16_t port = 0);
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;
    // Closes every connection, stalled ones included, and waits for their threads.
    ~FaultProxy();

    uint16_t Port() const { return port_; }
    std::string Endpoint() const;
    // Every request so far, in the order they arrived.
    std::vector<ProxiedRequest> Requests() const;
    // How many connections clients opened so far.
    std::size_t Connections() const;

  private:
    class Connection;
    void AcceptLoop();
    FaultAction Decide(ProxiedRequest& request);

    const uint16_t upstreamPort_;
    FaultScript script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written once on shutdown: every poll of the proxy watches it
    uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::vector<ProxiedRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace s3_test
