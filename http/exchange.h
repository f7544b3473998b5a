#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/host_and_port.h"

namespace http {

// Headers and body of an answer together never exceed this; a larger one is no answer.
constexpr std::size_t kMaxAnswerSize = 16 * 1024 * 1024;
// No server of ours sends a longer status or header line; a longer one is no answer.
constexpr std::size_t kMaxHeaderLine = 8192;

// An answer's header fields in the order they came.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// How long a connection may take to set up, and how long it may then stay silent. Silence means
// that nothing moves on the connection: no byte of the request is acknowledged by the peer and
// no byte of the answer arrives. It is counted from the last movement, never for the whole
// request, so a long transfer that progresses never times out.
struct Limits {
    // Name lookup, TCP and the TLS handshake together.
    std::chrono::milliseconds connect{3000};
    // Until the peer has acknowledged the last byte of the request.
    std::chrono::milliseconds sendInactivity{10000};
    // From then on, while the answer is awaited or read.
    std::chrono::milliseconds receiveInactivity{10000};
    // The whole exchange ends within this; zero: no deadline, only silence ends it.
    std::chrono::milliseconds total{0};
    // Once the request starts going out, the exchange ends within this however its bytes
    // trickle; zero: no such bound.
    std::chrono::milliseconds afterRequest{0};
    // Once the peer has acknowledged the whole request, or its answer has begun if that comes
    // first, the answer is complete within this however it trickles; zero: no such bound. A
    // request's own bytes may take as long as the link needs.
    std::chrono::milliseconds answer{0};
    // Longest silence kept while the link to the peer is down: TCP resumes the connection on its
    // own once the link is back. Zero: every silence ends at its limit. See LinkWatch
    // (http/link_watch.h).
    std::chrono::milliseconds linkDownPatience{0};
};

// What ended a request without an answer.
enum class Failure {
    kConnect,            // no connection: name lookup, TCP, or the connect limit
    kLocalInterface,     // the local interface or address to send from is unusable
    kReceive,            // the answer broke off, made no sense, grew too large or fell silent
    kSend,               // the request could not be sent, or its body stalled
    kTooManyRedirects,   // the library's own redirect limit
    kAborted,            // the caller's body reader ended the request
    kTlsHandshake,       // TLS could not be set up with the server
    kTlsTrustStore,      // the trust anchors or a certificate file could not be loaded
    kTlsPeerUnverified,  // the server's chain or name does not verify
    kContentEncoding,    // the answer's content encoding could not be undone
    kSetup,              // the request could not be made as asked: a fault on this side
    kUnknown,
};

struct HttpResponse {
    int status = 0;
    HeaderFields headers;  // names in lower case
    std::string body;
    // How often the request went out: it is sent again by itself, once, when a kept connection
    // turns out closed before any answer, and the server may have acted on both.
    int timesSent = 1;

    std::string Header(std::string_view lowerCaseName) const;
};

struct RequestBody {
    uint64_t size = 0;
    // Copies `size` bytes from position `at` into `into`; false ends the request.
    std::function<bool(uint64_t at, char* into, std::size_t size)> read;
    // Hears of the body the peer acknowledged, in pieces of 64 KiB or less, with the bytes
    // acknowledged so far, last as the answer comes: with it the peer acknowledges what it took
    // before answering, all of the body for an answer to the whole request, less for an early
    // refusal. Bytes handed over but not acknowledged are never counted.
    std::function<void(uint64_t acknowledged)> onSent;
    // A pause before the bytes at 0, pauseEvery, 2 x pauseEvery, ... are read; none when zero.
    // The bytes before a pause are handed over first, and while it lasts the peer's
    // acknowledgements are heard as they come, so it counts for none of them.
    uint64_t pauseEvery = 0;
    std::chrono::milliseconds pause{0};

    // A body held in memory; the text must outlive the request.
    static RequestBody FromText(const std::string& text);
};

struct Request {
    // "GET", "HEAD", "PUT", "POST", "DELETE", ...; PUT and POST always announce their body's
    // length, an empty one too.
    std::string method = "GET";
    bool tls = true;
    HostAndPort server;
    // The path and query, already encoded.
    std::string target;
    // True: the target goes on the request line byte for byte. False: it is the URL's path and
    // query, its dot segments kept.
    bool verbatimTarget = false;
    // "Name: value" lines; "Name:" removes a header the library would add, "Name;" sends one
    // with an empty value. A line holding CR, LF or NUL fails the request (kSetup): a value
    // from a peer (a token, a key id) could otherwise add header lines or a request of its own.
    std::vector<std::string> headerLines;
    RequestBody body;
    Limits limits;
    // A connection of its own, closed afterwards. Otherwise each thread keeps its connections
    // alive for its next requests.
    bool ownConnection = false;
    // How long a body announced with "Expect: 100-continue" waits for the server's consent
    // before it is sent anyway.
    std::chrono::milliseconds expectContinue{1000};
    // How much of the body is asked for at a time; zero: the library's default.
    std::size_t uploadPiece = 0;
};

// Why a request failed, where its Failure alone does not tell.
enum class Cause {
    kNone,            // an answer came
    kTransport,       // the connection or the peer: see Failure and detail
    kSilence,         // nothing moved for a silence limit
    kDeadline,        // the connect limit, the total limit, or the limit after the request or
                      // for the answer passed
    kAnswerTooLarge,  // more than kMaxAnswerSize, or a header line over kMaxHeaderLine
    kBodyUnreadable,  // the body's reader gave up
    kBadHeaderLine,   // a header line held CR, LF or NUL
    kNoHandle,        // no connection could be set up on this side at all
};

struct Result {
    std::optional<Failure> failure;  // empty: the answer is in response
    Cause cause = Cause::kNone;
    std::string detail;  // the library's words on a transport failure
    HttpResponse response;
    // The failure came for want of a way to the server: no name, no route, no connection
    // within the connect limit, or a silence during which the link was found down.
    bool linkDown = false;
    // When bytes last moved on the request's connection, its setup included (a TCP connection
    // that came up counts, whatever then failed); empty when no connection came up.
    std::optional<std::chrono::steady_clock::time_point> lastMoved;

    bool Answered() const { return !failure; }
};

// One request and its answer on the calling thread, with the program's safe settings: no
// signals, HTTP/1.1, no redirects followed, no proxy, TLS that verifies the server's full chain
// and name against OpenSSL's default trust store (which SSL_CERT_FILE/SSL_CERT_DIR may
// replace), answers bounded in size and line length, the limits above.
Result Send(const Request& request);

}  // namespace http
