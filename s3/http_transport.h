#pragma once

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
};

// S3's requests on the program's HTTP exchange (http::Send). TLS verifies the server against
// OpenSSL's default trust store, which SSL_CERT_FILE/SSL_CERT_DIR may replace. Each calling
// thread keeps its connections alive between requests. A body is streamed from its file,
// announced with "Expect: 100-continue"; an answer the server sends before the body is
// through is returned as the answer, so its error code is not lost to a failed write. Only
// inactivity ends a request, unless it asks for a deadline of its own.
class HttpTransport {
  public:
    explicit HttpTransport(TransportTimeouts timeouts);

    Outcome<http::HttpResponse> Send(const Endpoint& endpoint, const HttpRequest& request) const;

  private:
    TransportTimeouts timeouts_;
};

}  // namespace s3
