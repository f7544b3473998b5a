#include "http/curl_exchange.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "http/global_init.h"
#include "platform/text.h"

namespace http {
namespace {

constexpr uint64_t kProgressPiece = 64 * 1024;
// The send queue is looked at no more often than this: a progress callback comes far more
// often while the body streams, and a system call each time would cost for nothing.
constexpr std::chrono::milliseconds kQueueLookInterval{100};
// During a pause of the body the queue is looked at this often, so the moment the peer has
// acknowledged the bytes before the pause is known to within this.
constexpr std::chrono::milliseconds kPauseLookInterval{10};

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// "HTTP/1.1 200 OK" and the like, not an interim "HTTP/1.1 100 Continue".
bool IsFinalStatusLine(std::string_view line) {
    const std::size_t space = line.find(' ');
    return space != std::string_view::npos && space + 1 < line.size() && line[space + 1] != '1';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The same trust everywhere in the program: OpenSSL's defaults, which honour SSL_CERT_FILE
// and SSL_CERT_DIR, instead of the bundle libcurl was built with.
CURLcode UseOpenSslDefaultTrust(CURL*, void* tlsContext, void*) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(tlsContext));
    return CURLE_OK;
}

void IgnoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A write to a connection the server closed must fail with EPIPE, not end the process;
        // with CURLOPT_NOSIGNAL curl leaves the signal to us.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            signal(SIGPIPE, SIG_IGN);
        }
    });
}

// A socket address in comparable form: the family, the address's bytes and the port.
struct Endpoint {
    int family = AF_UNSPEC;
    unsigned char address[16] = {};
    int port = 0;

    bool operator==(const Endpoint& other) const {
        return family == other.family && port == other.port &&
               std::equal(std::begin(address), std::end(address), std::begin(other.address));
    }
};

std::optional<Endpoint> EndpointOf(const sockaddr_storage& address) {
    Endpoint endpoint;
    endpoint.family = address.ss_family;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(endpoint.address, &in.sin_addr, sizeof in.sin_addr);
        endpoint.port = ntohs(in.sin_port);
        return endpoint;
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(endpoint.address, &in6.sin6_addr, sizeof in6.sin6_addr);
        endpoint.port = ntohs(in6.sin6_port);
        return endpoint;
    }
    return std::nullopt;
}

// An address as curl writes it, with its port.
std::optional<Endpoint> EndpointOf(const std::string& text, int port) {
    Endpoint endpoint;
    endpoint.port = port;
    if (inet_pton(AF_INET, text.c_str(), endpoint.address) == 1) {
        endpoint.family = AF_INET;
        return endpoint;
    }
    if (inet_pton(AF_INET6, text.c_str(), endpoint.address) == 1) {
        endpoint.family = AF_INET6;
        return endpoint;
    }
    return std::nullopt;
}

// A socket's own end, or its peer's.
std::optional<Endpoint> EndOf(curl_socket_t socket, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* named = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(socket, named, &length) : getsockname(socket, named, &length)) != 0) {
        return std::nullopt;
    }
    return EndpointOf(address);
}

// The calling thread's handle and the sockets it has open. curl names a connection's socket
// only as it opens it (CURLINFO_ACTIVESOCKET stays empty while a request runs), and a kept
// connection is met again in later requests; a socket leaves the list when curl closes it, so
// a number the system hands out again is never taken for the connection that had it. The
// handle goes first when the thread ends: it closes the connections it kept through the list.
struct ThreadConnections {
    std::vector<curl_socket_t> sockets;
    EasyHandle handle{curl_easy_init()};
};

ThreadConnections& ThisThread() {
    // Its connection cache carries keep-alive between the requests of one thread.
    thread_local ThreadConnections connections;
    return connections;
}

int OnSocketOpened(void* list, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        static_cast<std::vector<curl_socket_t>*>(list)->push_back(socket);
    }
    return CURL_SOCKOPT_OK;
}

// Replaces curl's own close, so the socket is closed here.
int OnSocketClosed(void* list, curl_socket_t socket) {
    auto& sockets = *static_cast<std::vector<curl_socket_t>*>(list);
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
    return ::close(socket) == 0 ? 0 : 1;
}

// The bytes the connection's send queue holds that the peer has not acknowledged yet: SIOCOUTQ
// counts those sent but unacknowledged and those not sent at all, together, which is exactly
// what the peer has not taken. It counts the socket's bytes, TLS records or plain HTTP alike.
// TCP_INFO would give the same only as a difference of counters kept over the connection's
// whole life, kept-alive requests included, from a larger structure on each look. Empty when
// there is no such queue to read.
std::optional<uint64_t> UnacknowledgedBytes(curl_socket_t socket) {
    int queued = 0;
    if (socket == CURL_SOCKET_BAD || ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(queued);
}

}  // namespace

CURL* PrepareThreadHandle(const Limits& limits) {
    GlobalInit();
    IgnoreBrokenPipes();
    ThreadConnections& connections = ThisThread();
    CURL* easy = connections.handle.get();
    if (!easy) {
        return nullptr;
    }
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &OnSocketOpened);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &connections.sockets);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &OnSocketClosed);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &connections.sockets);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Straight to the server, whatever proxy variables the shell holds: the program reads no
    // such setting, and a proxy would see the requests' tokens.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // The connect limit covers the name lookup too: without this, a lookup that outlasts it
    // (a name server behind a link that is down) is waited out when the request ends, two
    // attempts of five seconds per name server. Its thread is left to end by itself.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &UseOpenSslDefaultTrust);
    // Each connection reads the trust anew rather than from a store curl cached.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    // A trusted certificate must lead to a trusted root, as OpenSSL has it, not merely appear
    // in the store.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
    return easy;
}

std::optional<CurlHeaderList> MakeHeaderList(const std::vector<std::string>& lines) {
    CurlHeaderList list;
    for (const std::string& line : lines) {
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return std::nullopt;
        }
        if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
            list.release();
            list.reset(grown);
        }
    }
    return list;
}

curl_socket_t FindConnectionSocket(const std::vector<curl_socket_t>& sockets,
                                   const ConnectionEnds& ends) {
    const std::optional<Endpoint> local = EndpointOf(ends.localAddress, ends.localPort);
    const std::optional<Endpoint> peer = EndpointOf(ends.peerAddress, ends.peerPort);
    if (!local || !peer) {
        return CURL_SOCKET_BAD;
    }
    for (auto socket = sockets.rbegin(); socket != sockets.rend(); ++socket) {
        if (EndOf(*socket, false) == local && EndOf(*socket, true) == peer) {
            return *socket;
        }
    }
    return CURL_SOCKET_BAD;
}

const std::vector<curl_socket_t>& OpenSocketsOfThisThread() {
    return ThisThread().sockets;
}

Failure ClassifyCurlCode(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        // The connect limit, or the total limit while connecting; once the request went out,
        // CurlExchange::FailureOf sorts a time-out by the stage it met.
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::kConnect;
        case CURLE_INTERFACE_FAILED:
            return Failure::kLocalInterface;
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_WRITE_ERROR:  // the answer was refused: too large
            return Failure::kReceive;
        case CURLE_SEND_ERROR:
        case CURLE_SEND_FAIL_REWIND:
            return Failure::kSend;
        case CURLE_TOO_MANY_REDIRECTS:
            return Failure::kTooManyRedirects;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_READ_ERROR:
            return Failure::kAborted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CLIENTCERT:
            return Failure::kTlsHandshake;
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CRL_BADFILE:
            return Failure::kTlsTrustStore;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Failure::kTlsPeerUnverified;
        case CURLE_BAD_CONTENT_ENCODING:
            return Failure::kContentEncoding;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_NOT_BUILT_IN:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return Failure::kSetup;
        default:
            return Failure::kUnknown;
    }
}

CurlExchange::CurlExchange(RequestBody body, const Limits& limits)
    : body_(std::move(body)),
      limits_(limits),
      startedAt_(Clock::now()),
      lastActivity_(startedAt_),
      linkWatch_(limits.linkDownPatience, limits.connect) {}

void CurlExchange::Attach(CURL* handle) {
    handle_ = handle;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlExchange::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlExchange::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &CurlExchange::OnRead);
    curl_easy_setopt(handle, CURLOPT_READDATA, this);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &CurlExchange::OnSeek);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlExchange::OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &CurlExchange::OnRequestReady);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
}

Failure CurlExchange::FailureOf(CURLcode code) const {
    if (bodyUnreadable_) {
        return Failure::kAborted;
    }
    // A limit that passed once the request was out ends it in the stage it had reached.
    if (timedOut_ || !deadlinePassed_.empty()) {
        return endedSending_ ? Failure::kSend : Failure::kReceive;
    }
    if (connected_ && code == CURLE_OPERATION_TIMEDOUT) {
        return Sending() ? Failure::kSend : Failure::kReceive;
    }
    if (answerTooLarge_) {
        return Failure::kReceive;
    }
    const Failure failure = ClassifyCurlCode(code);
    // Once on the wire, what curl cannot make sense of is the answer the peer sent.
    const bool unclear = failure == Failure::kSetup || failure == Failure::kUnknown;
    return connected_ && unclear ? Failure::kReceive : failure;
}

bool CurlExchange::LinkDown(CURLcode code) const {
    if (connected_) {
        return timedOut_ && linkWatch_.LinkWasDown();
    }
    if (code == CURLE_COULDNT_RESOLVE_HOST) {
        return true;
    }
    // A TCP connection that came up shows a way there, whatever then failed (TLS, a limit):
    // curl names its peer only then.
    char* peer = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_PRIMARY_IP, &peer) != CURLE_OK ||
        (peer != nullptr && *peer != '\0')) {
        return false;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return true;
    }
    long error = 0;
    curl_easy_getinfo(handle_, CURLINFO_OS_ERRNO, &error);
    return code == CURLE_COULDNT_CONNECT && NoWayThere(static_cast<int>(error));
}

std::optional<std::chrono::steady_clock::time_point> CurlExchange::LastMoved() const {
    if (connected_) {
        return lastActivity_;
    }
    // A TCP connection came up, and then TLS or a limit failed: curl names the peer only then.
    char* peer = nullptr;
    curl_off_t connectedAfter = 0;
    if (curl_easy_getinfo(handle_, CURLINFO_PRIMARY_IP, &peer) != CURLE_OK || peer == nullptr ||
        *peer == '\0' ||
        curl_easy_getinfo(handle_, CURLINFO_CONNECT_TIME_T, &connectedAfter) != CURLE_OK) {
        return std::nullopt;
    }
    return startedAt_ + std::chrono::microseconds(connectedAfter);
}

// The connect limit covers what came before; silence counts from here.
int CurlExchange::OnRequestReady(void* self, char* peerAddress, char* localAddress, int peerPort,
                                 int localPort) {
    auto* exchange = static_cast<CurlExchange*>(self);
    exchange->connected_ = true;
    exchange->socket_ = FindConnectionSocket(ThisThread().sockets,
                                             {localAddress, localPort, peerAddress, peerPort});
    exchange->unacknowledged_ = 0;
    ++exchange->timesSent_;
    exchange->lastActivity_ = Clock::now();
    exchange->requestReadyAt_ = exchange->lastActivity_;
    exchange->answerDueSince_.reset();
    exchange->linkWatch_.Watch(exchange->socket_);
    return CURL_PREREQFUNC_OK;
}
size_t CurlExchange::OnHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<CurlExchange*>(self)->Header(std::string_view(data, size * count));
}
size_t CurlExchange::OnBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<CurlExchange*>(self)->Body(std::string_view(data, size * count));
}
size_t CurlExchange::OnRead(char* buffer, size_t size, size_t count, void* self) {
    return static_cast<CurlExchange*>(self)->Read(buffer, size * count);
}
int CurlExchange::OnSeek(void* self, curl_off_t offset, int origin) {
    return static_cast<CurlExchange*>(self)->Seek(offset, origin);
}
int CurlExchange::OnProgress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                             curl_off_t sent) {
    return static_cast<CurlExchange*>(self)->Progress(static_cast<uint64_t>(sent),
                                                      static_cast<uint64_t>(received));
}

// Whatever a peer sends is kept within one bound, header lines included.
bool CurlExchange::Keep(std::size_t bytes) {
    if (kept_ + bytes > kMaxAnswerSize) {
        answerTooLarge_ = true;
        return false;
    }
    kept_ += bytes;
    return true;
}

size_t CurlExchange::Header(std::string_view line) {
    Heard();
    if (line.size() > kMaxHeaderLine || !Keep(line.size())) {
        answerTooLarge_ = true;
        return 0;
    }
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: interim answers ("100 Continue") leave nothing behind.
        response_.headers.clear();
        if (IsFinalStatusLine(line)) {
            HearAcknowledgementOfAnswer();
            if (!answerDueSince_) {
                answerDueSince_ = lastActivity_;
            }
        }
        return line.size();
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        response_.headers.emplace_back(platform::LowerCase(Trimmed(line.substr(0, colon))),
                                       std::string(Trimmed(line.substr(colon + 1))));
    }
    return line.size();
}

size_t CurlExchange::Body(std::string_view data) {
    Heard();
    if (!Keep(data.size())) {
        return 0;
    }
    response_.body.append(data);
    return data.size();
}

size_t CurlExchange::Read(char* buffer, size_t room) {
    std::size_t wanted = static_cast<std::size_t>(
        std::min<uint64_t>(room, body_.size - std::min(body_.size, readOffset_)));
    if (wanted == 0) {
        return 0;
    }
    if (body_.pauseEvery > 0) {
        const uint64_t intoStretch = readOffset_ % body_.pauseEvery;
        if (intoStretch == 0) {
            PauseHearingAcknowledgements(body_.pause);
        }
        // A read ends where the next pause begins: the bytes before it go first.
        wanted =
            static_cast<std::size_t>(std::min<uint64_t>(wanted, body_.pauseEvery - intoStretch));
    }
    if (!body_.read || !body_.read(readOffset_, buffer, wanted)) {
        bodyUnreadable_ = true;
        return CURL_READFUNC_ABORT;
    }
    readOffset_ += wanted;
    return wanted;
}

// curl sends the body again on a fresh connection when a kept one turned out dead.
int CurlExchange::Seek(curl_off_t offset, int origin) {
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > body_.size) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    readOffset_ = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Silence is a connection on which nothing moves: the request's bytes leave the send queue as
// the peer acknowledges them, so a queue that shrinks is a request still on its way, however
// long ago the last byte was handed to it. The answer's limit starts once the queue is empty.
int CurlExchange::Progress(uint64_t sent, uint64_t received) {
    const Clock::time_point now = Clock::now();
    bool moved = sent != lastSent_ || received != lastReceived_;
    lastSent_ = sent;
    lastReceived_ = received;
    if (!connected_) {
        return 0;
    }
    if (socket_ != CURL_SOCKET_BAD && !SocketOpen()) {
        socket_ = CURL_SOCKET_BAD;
        linkWatch_.Watch(socket_);
    }
    // Looked at each time once nothing seems to move, so that no silence ends with an
    // acknowledgement unheard.
    if (now - lastQueueLook_ >= kQueueLookInterval || now - lastActivity_ >= kQueueLookInterval) {
        moved = SendQueueShrank(now, sent) || moved;
        // Only a fresh look tells that the peer took the whole request.
        if (!answerDueSince_ && !Sending()) {
            answerDueSince_ = now;
        }
    }
    if (PastADeadline(now)) {
        return 1;
    }
    if (moved) {
        lastActivity_ = now;
        linkWatch_.Moved();
        return 0;
    }
    const bool sending = Sending();
    if (!linkWatch_.KeepWaiting(now, now - lastActivity_,
                                sending ? limits_.sendInactivity : limits_.receiveInactivity,
                                lastActivity_ - requestReadyAt_)) {
        timedOut_ = true;
        endedSending_ = sending;
        return 1;
    }
    return 0;
}

bool CurlExchange::PastADeadline(Clock::time_point now) {
    if (limits_.afterRequest.count() > 0 && now - requestReadyAt_ >= limits_.afterRequest) {
        deadlinePassed_ = "no whole answer within " + std::to_string(limits_.afterRequest.count()) +
                          " ms of the request";
    } else if (limits_.answer.count() > 0 && answerDueSince_ &&
               now - *answerDueSince_ >= limits_.answer) {
        deadlinePassed_ =
            "the answer took longer than " + std::to_string(limits_.answer.count()) + " ms";
    } else {
        return false;
    }
    endedSending_ = Sending();
    return true;
}

// An answer's bytes arrived.
void CurlExchange::Heard() {
    lastActivity_ = Clock::now();
    linkWatch_.Moved();
}

bool CurlExchange::SocketOpen() const {
    const std::vector<curl_socket_t>& open = ThisThread().sockets;
    return socket_ != CURL_SOCKET_BAD && std::find(open.begin(), open.end(), socket_) != open.end();
}

bool CurlExchange::Sending() const {
    return lastSent_ < body_.size || unacknowledged_ > 0;
}

bool CurlExchange::SendQueueShrank(Clock::time_point now, uint64_t sent) {
    lastQueueLook_ = now;
    // Without a queue to read, what was handed over counts as taken, as it always had.
    const uint64_t queued = UnacknowledgedBytes(socket_).value_or(0);
    const bool shrank = queued < unacknowledged_;
    unacknowledged_ = queued;
    // The queue also holds the request's head and, with TLS, the records' framing, so this
    // errs low, never high.
    ReportAcknowledged(sent - std::min(sent, queued));
    return shrank;
}

void CurlExchange::ReportAcknowledged(uint64_t acknowledged) {
    if (!body_.onSent) {
        return;
    }
    acknowledged = std::min(acknowledged, body_.size);
    while (reported_ < acknowledged) {
        reported_ = std::min(acknowledged, reported_ + kProgressPiece);
        body_.onSent(reported_);
    }
}

// The bytes of the body curl has handed to the connection.
uint64_t CurlExchange::HandedOver() const {
    curl_off_t handedOver = 0;
    if (curl_easy_getinfo(handle_, CURLINFO_SIZE_UPLOAD_T, &handedOver) != CURLE_OK ||
        handedOver < 0) {
        return 0;
    }
    return static_cast<uint64_t>(handedOver);
}

// Nothing is sent while the body pauses, but the bytes before the pause still drain from the
// send queue: they are heard of as the peer acknowledges them, not after the pause.
void CurlExchange::PauseHearingAcknowledgements(std::chrono::milliseconds pause) {
    const Clock::time_point end = Clock::now() + pause;
    bool draining = connected_;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        if (draining) {
            if (SendQueueShrank(now, HandedOver())) {
                lastActivity_ = now;
            }
            draining = unacknowledged_ > 0;
        }
        const Clock::duration rest = end - now;
        std::this_thread::sleep_for(draining ? std::min<Clock::duration>(kPauseLookInterval, rest)
                                             : rest);
    }
}

// An answer carries the peer's acknowledgement of all it took before answering: looked at now,
// while the connection is surely open, the queue tells what that was.
void CurlExchange::HearAcknowledgementOfAnswer() {
    if (connected_) {
        SendQueueShrank(Clock::now(), HandedOver());
    }
}

}  // namespace http
