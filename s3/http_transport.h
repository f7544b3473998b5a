#pragma once

#include <atomic>
#include <chrono>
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
    // Longest silence kept while no new connection to the server can be made either.
    std::chrono::milliseconds linkDownPatience{0};
};

// When the way to the server last proved to work: an answer came, bytes moved on a connection,
// or a request failed otherwise than for want of a way there. Shared by a client's threads.
class LinkClock {
  public:
    using Clock = std::chrono::steady_clock;

    LinkClock() : lastWorked_(Clock::now().time_since_epoch().count()) {}
    void Worked(Clock::time_point when);
    Clock::time_point LastWorked() const {
        return Clock::time_point(Clock::duration(lastWorked_.load()));
    }

  private:
    std::atomic<Clock::rep> lastWorked_;
};

// S3's requests on the program's HTTP exchange (http::Send). TLS verifies the server against
// OpenSSL's default trust store, which SSL_CERT_FILE/SSL_CERT_DIR may replace. Each calling
// thread keeps its connections alive between requests. A body is streamed from its file,
// announced with "Expect: 100-continue"; an answer the server sends before the body is
// through is returned as the answer, so its error code is not lost to a failed write. Only
// inactivity ends a request, unless it asks for a deadline of its own.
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
