#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "s3/endpoint.h"
#include "s3/outcome.h"
#include "s3/payload.h"
#include "s3/signer.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace s3 {

struct HttpRequest {
    std::string method;
    std::string target;  // encoded path and query
    NameValues headers;
    const Payload* body = nullptr;
    SendProgress onProgress;
};

struct HttpResponse {
    int status = 0;
    NameValues headers;  // names in lower case
    std::string body;

    std::string Header(std::string_view lowerCaseName) const;
};

struct TransportTimeouts {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds inactivity{30000};
    std::chrono::milliseconds expectContinue{1000};
};

// HTTP/1.1 over TCP or TLS (the server verified against OpenSSL's default trust store,
// which SSL_CERT_FILE/SSL_CERT_DIR may replace). Each calling thread keeps its own
// keep-alive connection per endpoint. A body is announced with "Expect: 100-continue";
// an answer the server sends before the body is through is read and returned as the
// answer, so its error code is not lost to a failed write.
class HttpTransport {
  public:
    explicit HttpTransport(TransportTimeouts timeouts);
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;
    ~HttpTransport();

    Outcome<HttpResponse> Send(const Endpoint& endpoint, const HttpRequest& request) const;

  private:
    TransportTimeouts timeouts_;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tlsContext_;
};

}  // namespace s3
