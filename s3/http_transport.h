#pragma once

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "http/exchange.h"
#include "s3/endpoint.h"
#include "s3/outcome.h"
#include "s3/payload.h"
#include "s3/signer.h"

namespace s3 {

struct HttpRequest {
    std::string method;
    std::string target;  // encoded path and query
    NameValues headers;
    const Payload* body = nullptr;
    SendProgress onProgress;
    // Longest silence while the answer is awaited or read; zero: the inactivity limit.
    std::chrono::milliseconds answerInactivity{0};
    // Once the server has acknowledged the whole request, the answer is complete within this;
    // zero: the transport's answer limit.
    std::chrono::milliseconds answerTimeLimit{0};
    // The whole exchange ends within this; zero: no deadline, only inactivity ends it.
    std::chrono::milliseconds timeLimit{0};
};

struct TransportTimeouts {
    // Name lookup, TCP and the TLS handshake together.
    std::chrono::milliseconds connect{3000};
    // Longest time once connected in which nothing moves: no byte of the request acknowledged
    // by the server, none of the answer received.
    std::chrono::milliseconds inactivity{10000};
    // How long a request with a body waits for "100 Continue" before sending it anyway.
    std::chrono::milliseconds expectContinue{1000};
    // Longest silence kept while the link to the server is down.
    std::chrono::milliseconds linkDownPatience{0};
    // Once the server has acknowledged the whole request, the answer is complete within this;
    // zero: no such bound.
    std::chrono::milliseconds answer{0};
};

// What a client's requests have shown of the way to its server, shared by its threads: when it
// last proved to work (an answer came, or a connection was made, and bytes moved on it), and
// whether the server was last found reached but silent (a request timed out after its
// connection came up, while the link was not found down), which only an answer undoes.
class LinkClock {
  public:
    using Clock = std::chrono::steady_clock;

    void Reached(Clock::time_point when);
    void Answered(Clock::time_point when);
    void FoundSilent() { serverSilent_ = true; }

    // Empty until a way has been seen working.
    std::optional<Clock::time_point> LastReached() const;
    bool ServerSilent() const { return serverSilent_; }

  private:
    static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
    std::atomic<Clock::rep> lastReached_{kNever};
    std::atomic<bool> serverSilent_{false};
};

// S3's requests on the program's HTTP exchange (http::Send). TLS verifies the server against
// OpenSSL's default trust store, which SSL_CERT_FILE/SSL_CERT_DIR may replace. Each calling
// thread keeps its connections alive between requests. A body is streamed from its file,
// announced with "Expect: 100-continue"; an answer the server sends before the body is
// through is returned as the answer, so its error code is not lost to a failed write. Inactivity
// ends a request, and the answer limit an answer that trickles, unless it asks for a deadline of
// its own.
class HttpTransport {
  public:
    // A clock given, which must outlive the transport, hears of every request's way to the
    // server.
    explicit HttpTransport(TransportTimeouts timeouts, LinkClock* linkClock = nullptr);

    Outcome<http::HttpResponse> Send(const Endpoint& endpoint, const HttpRequest& request) const;

  private:
    TransportTimeouts timeouts_;
    LinkClock* linkClock_;
};

}  // namespace s3
