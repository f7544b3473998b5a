#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// An answer's header fields in the order they came.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// How long a connection may take to set up, and how long it may then stay silent. Silence is
// counted from the last byte that moved, never for the whole request, so a long transfer that
// progresses never times out.
struct CurlLimits {
    // Name lookup, TCP and the TLS handshake together.
    std::chrono::milliseconds connect{3000};
    // While the request body is still being sent.
    std::chrono::milliseconds sendInactivity{10000};
    // While the answer is awaited or read.
    std::chrono::milliseconds receiveInactivity{10000};
};

// The calling thread's easy handle, reset to the program's safe settings: no signals, HTTP/1.1,
// no redirects followed, no proxy, the connect limit, and TLS that verifies the server's full chain
// and name against OpenSSL's default trust store (which SSL_CERT_FILE/SSL_CERT_DIR may replace).
// Connections the handle kept from earlier requests stay available. Null when curl cannot
// make a handle.
CURL* PrepareThreadHandle(const CurlLimits& limits);

struct CurlHeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListDeleter>;

// The request's header lines ("Name: value") as curl takes them; a line curl cannot store is
// left out. Empty when a line holds CR, LF or NUL: curl would send it as it is, so a value
// from a peer (a token, a key id) could add header lines or a request of its own.
std::optional<CurlHeaderList> MakeHeaderList(const std::vector<std::string>& lines);

// What ended a request without an answer.
enum class Failure {
    kConnect,            // no connection: name lookup, TCP, or the connect limit
    kLocalInterface,     // the local interface or address to send from is unusable
    kReceive,            // the answer broke off, made no sense, grew too large or fell silent
    kSend,               // the request could not be sent, or its body stalled
    kTooManyRedirects,   // curl's own redirect limit
    kAborted,            // the caller's body reader or callback ended the request
    kTlsHandshake,       // TLS could not be set up with the server
    kTlsTrustStore,      // the trust anchors or a certificate file could not be loaded
    kTlsPeerUnverified,  // the server's chain or name does not verify
    kContentEncoding,    // the answer's content encoding could not be undone
    kSetup,              // the request could not be made as asked: a fault on this side
    kUnknown,
};
Failure ClassifyCurlCode(CURLcode code);

struct HttpResponse {
    int status = 0;
    HeaderFields headers;  // names in lower case
    std::string body;
    int timesSent = 1;  // see CurlExchange::TimesSent

    std::string Header(std::string_view lowerCaseName) const;
};

struct RequestBody {
    uint64_t size = 0;
    // Copies `size` bytes from position `at` into `into`; false ends the request. Only
    // called for uploads (CURLOPT_UPLOAD).
    std::function<bool(uint64_t at, char* into, std::size_t size)> read;
    // Hears of the body handed to the connection, in pieces of 64 KiB or less, with the
    // bytes sent so far.
    std::function<void(uint64_t sent)> onSent;
};

// One request's traffic with curl's callbacks: the body it reads, the answer it keeps (headers
// and body together bounded to kMaxAnswerSize) and the clock of the last byte that moved.
class CurlExchange {
  public:
    static constexpr std::size_t kMaxAnswerSize = 16 * 1024 * 1024;
    // No server of ours sends a longer status or header line; a longer one is no answer.
    static constexpr std::size_t kMaxHeaderLine = 8192;

    CurlExchange(RequestBody body, const CurlLimits& limits);

    // Installs the callbacks; method and body size are the caller's to set.
    void Attach(CURL* handle);

    HttpResponse& Response() { return response_; }
    bool TimedOut() const { return timedOut_; }
    bool AnswerTooLarge() const { return answerTooLarge_; }
    bool BodyUnreadable() const { return bodyUnreadable_; }
    // How often the request went out: curl sends it again by itself, once, when a kept
    // connection turns out closed before any answer, and the server may have acted on both.
    int TimesSent() const { return timesSent_; }
    // What ended the request, given curl's result for it.
    Failure FailureOf(CURLcode code) const;

  private:
    static int OnConnected(void* self, char*, char*, int, int);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
    static int OnSeek(void* self, curl_off_t offset, int origin);
    static int OnProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent);

    bool Keep(std::size_t bytes);
    size_t Header(std::string_view line);
    size_t Body(std::string_view data);
    size_t Read(char* buffer, size_t room);
    int Seek(curl_off_t offset, int origin);
    int Progress(uint64_t sent, uint64_t received);

    using Clock = std::chrono::steady_clock;

    const RequestBody body_;
    const CurlLimits limits_;
    HttpResponse response_;
    std::size_t kept_ = 0;
    bool connected_ = false;
    int timesSent_ = 0;
    bool answerTooLarge_ = false;
    bool bodyUnreadable_ = false;
    bool timedOut_ = false;
    bool timedOutSending_ = false;
    uint64_t readOffset_ = 0;
    uint64_t reported_ = 0;
    uint64_t lastSent_ = 0;
    uint64_t lastReceived_ = 0;
    Clock::time_point lastActivity_;
};

}  // namespace http
