#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/exchange.h"
#include "http/link_watch.h"

namespace http {

// The libcurl side of the exchange, for http/ only.

// The calling thread's easy handle, reset to the program's safe settings: no signals, HTTP/1.1,
// no redirects followed, no proxy, the connect limit, and TLS that verifies the server's full chain
// and name against OpenSSL's default trust store (which SSL_CERT_FILE/SSL_CERT_DIR may replace).
// Connections the handle kept from earlier requests stay available. Null when curl cannot
// make a handle.
CURL* PrepareThreadHandle(const Limits& limits);

struct CurlHeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListDeleter>;

// The request's header lines ("Name: value") as curl takes them; a line curl cannot store is
// left out. Empty when a line holds CR, LF or NUL: curl would send it as it is, so a value
// from a peer (a token, a key id) could add header lines or a request of its own.
std::optional<CurlHeaderList> MakeHeaderList(const std::vector<std::string>& lines);

// What curl's code alone tells of a request that ended without an answer; a time-out is taken
// for one before the request went out (see CurlExchange::FailureOf).
Failure ClassifyCurlCode(CURLcode code);

// The two ends of a connection as curl names them: addresses in text, and ports.
struct ConnectionEnds {
    std::string localAddress;
    int localPort = 0;
    std::string peerAddress;
    int peerPort = 0;
};

// Of `sockets`, newest last, the newest whose two ends are these; CURL_SOCKET_BAD when none is.
curl_socket_t FindConnectionSocket(const std::vector<curl_socket_t>& sockets,
                                   const ConnectionEnds& ends);

// The sockets the calling thread's handle has open, oldest first.
const std::vector<curl_socket_t>& OpenSocketsOfThisThread();

// One request's traffic with curl's callbacks: the body it reads, the answer it keeps (headers
// and body together bounded to kMaxAnswerSize) and the clock of the last movement on the
// connection.
class CurlExchange {
  public:
    CurlExchange(RequestBody body, const Limits& limits);

    // Installs the callbacks; method and body size are the caller's to set.
    void Attach(CURL* handle);

    HttpResponse& Response() { return response_; }
    // A silence limit ended it.
    bool TimedOut() const { return timedOut_; }
    // The limit after the request, or the one for the answer, ended it: a text that says which.
    const std::string& DeadlinePassed() const { return deadlinePassed_; }
    bool AnswerTooLarge() const { return answerTooLarge_; }
    bool BodyUnreadable() const { return bodyUnreadable_; }
    int TimesSent() const { return timesSent_; }
    // What ended the request, given curl's result for it.
    Failure FailureOf(CURLcode code) const;
    // Whether it ended for want of a way to the server (see Result::linkDown).
    bool LinkDown(CURLcode code) const;
    // When bytes last moved on the connection; empty when none came up.
    std::optional<std::chrono::steady_clock::time_point> LastMoved() const;

  private:
    using Clock = std::chrono::steady_clock;

    // curl's pre-request hook: the connection, new or kept from an earlier request, is ready and
    // the request is about to go out on it.
    static int OnRequestReady(void* self, char* peerAddress, char* localAddress, int peerPort,
                              int localPort);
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
    bool SendQueueShrank(Clock::time_point now, uint64_t sent);
    // The connection's socket is still one curl has open: a closed one's number may already
    // name another connection.
    bool SocketOpen() const;
    void Heard();
    bool PastADeadline(Clock::time_point now);
    void ReportAcknowledged(uint64_t acknowledged);
    uint64_t HandedOver() const;
    void PauseHearingAcknowledgements(std::chrono::milliseconds pause);
    void HearAcknowledgementOfAnswer();
    // The request's bytes are not all acknowledged yet.
    bool Sending() const;

    const RequestBody body_;
    const Limits limits_;
    CURL* handle_ = nullptr;
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    HttpResponse response_;
    std::size_t kept_ = 0;
    bool connected_ = false;
    int timesSent_ = 0;
    bool answerTooLarge_ = false;
    bool bodyUnreadable_ = false;
    bool timedOut_ = false;
    std::string deadlinePassed_;
    bool endedSending_ = false;
    uint64_t readOffset_ = 0;
    uint64_t reported_ = 0;
    uint64_t lastSent_ = 0;
    uint64_t lastReceived_ = 0;
    // Bytes of the connection's send queue the peer had not acknowledged at the last look.
    uint64_t unacknowledged_ = 0;
    Clock::time_point lastQueueLook_{};
    const Clock::time_point startedAt_;
    Clock::time_point lastActivity_;
    Clock::time_point requestReadyAt_{};
    // Since when the answer has been due: the request acknowledged whole, or the answer begun.
    std::optional<Clock::time_point> answerDueSince_;
    LinkWatch linkWatch_;
};

}  // namespace http
