#include "s3/http_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace s3 {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kMaxHeadSize = 64 * 1024;
constexpr std::size_t kMaxBodySize = 16 * 1024 * 1024;

enum class Io { Progress, WantRead, WantWrite, Eof, Error };
struct IoResult {
    Io status;
    std::size_t bytes = 0;
};

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string TlsErrorText() {
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return "TLS failure";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// One TCP connection, optionally wrapped in TLS, in non-blocking mode.
class Connection {
  public:
    Connection(int fd, bool tls) : fd_(fd), tls_(tls) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (ssl_) {
            SSL_shutdown(ssl_.get());
        }
        close(fd_);
    }

    bool IsTls() const { return tls_; }
    std::string& Input() { return input_; }

    // Waits for the events; false on time-out. Readable also when the peer closed.
    bool Wait(short events, Milliseconds timeout, short& returned) const {
        pollfd entry{fd_, events, 0};
        for (;;) {
            const int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            returned = ready > 0 ? entry.revents : 0;
            return ready > 0;
        }
    }

    IoResult WriteSome(const char* data, std::size_t size) {
        if (ssl_) {
            std::size_t written = 0;
            if (SSL_write_ex(ssl_.get(), data, size, &written) == 1) {
                return {Io::Progress, written};
            }
            return TlsStatus(SSL_get_error(ssl_.get(), 0));
        }
        const ssize_t written = send(fd_, data, size, MSG_NOSIGNAL);
        return SocketStatus(written, Io::WantWrite);
    }

    IoResult SendFileSome(int fileFd, uint64_t offset, std::size_t size) {
        off_t position = static_cast<off_t>(offset);
        const ssize_t written = sendfile(fd_, fileFd, &position, size);
        if (written == 0) {
            return {Io::Eof};  // the file ended early
        }
        return SocketStatus(written, Io::WantWrite);
    }

    IoResult ReadSome() {
        char block[16 * 1024];
        if (ssl_) {
            std::size_t got = 0;
            if (SSL_read_ex(ssl_.get(), block, sizeof block, &got) == 1) {
                input_.append(block, got);
                return {Io::Progress, got};
            }
            return TlsStatus(SSL_get_error(ssl_.get(), 0));
        }
        const ssize_t got = recv(fd_, block, sizeof block, 0);
        if (got > 0) {
            input_.append(block, static_cast<std::size_t>(got));
        }
        return SocketStatus(got, Io::WantRead);
    }

    // A kept connection the server has closed or written to unasked is not reused.
    bool IsStale() {
        short returned = 0;
        if (!input_.empty()) {
            return true;
        }
        if (!Wait(POLLIN, Milliseconds(0), returned)) {
            return false;
        }
        if (!ssl_) {
            return true;
        }
        // TLS may deliver session tickets after the handshake: not application data.
        const IoResult result = ReadSome();
        return result.status != Io::WantRead;
    }

    void AttachTls(SSL* ssl) { ssl_.reset(ssl); }

  private:
    IoResult SocketStatus(ssize_t result, Io wouldBlock) const {
        if (result > 0) {
            return {Io::Progress, static_cast<std::size_t>(result)};
        }
        if (result == 0) {
            return {Io::Eof};
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return {wouldBlock};
        }
        return {Io::Error};
    }

    IoResult TlsStatus(int error) const {
        switch (error) {
            case SSL_ERROR_WANT_READ:
                return {Io::WantRead};
            case SSL_ERROR_WANT_WRITE:
                return {Io::WantWrite};
            case SSL_ERROR_ZERO_RETURN:
                return {Io::Eof};
            default:
                ERR_clear_error();
                return {Io::Error};
        }
    }

    int fd_;
    bool tls_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    std::string input_;
};

bool IsIpAddress(const std::string& host) {
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

int ConnectSocket(const Endpoint& endpoint, Milliseconds timeout, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    if (const int status = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
        status != 0) {
        error = "cannot resolve " + endpoint.host + ": " + gai_strerror(status);
        return -1;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
    error = "cannot connect to " + endpoint.host + ":" + port;
    for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        const int fd =
            socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        if (connect(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 && errno != EINPROGRESS) {
            close(fd);
            continue;
        }
        pollfd entry{fd, POLLOUT, 0};
        int socketError = 0;
        socklen_t length = sizeof socketError;
        if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0 || socketError != 0) {
            close(fd);
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    return -1;
}

// Outcome of a step that may fail below HTTP.
struct Failure {
    std::string message;
    bool retryable = true;
};

bool HandshakeTls(Connection& connection, SSL* ssl, Milliseconds timeout, Failure& failure) {
    for (;;) {
        const int result = SSL_connect(ssl);
        if (result == 1) {
            return true;
        }
        const int error = SSL_get_error(ssl, result);
        short returned = 0;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!connection.Wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeout,
                                 returned)) {
                failure = {"TLS handshake timed out", true};
                return false;
            }
            continue;
        }
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            failure = {std::string("server certificate rejected: ") +
                           X509_verify_cert_error_string(verify),
                       false};
        } else {
            failure = {"TLS handshake failed: " + TlsErrorText(), true};
        }
        return false;
    }
}

std::unique_ptr<Connection> OpenConnection(const Endpoint& endpoint, SSL_CTX* context,
                                           Milliseconds timeout, Failure& failure) {
    std::string error;
    const int fd = ConnectSocket(endpoint, timeout, error);
    if (fd < 0) {
        failure = {error, true};
        return nullptr;
    }
    auto connection = std::make_unique<Connection>(fd, endpoint.tls);
    if (!endpoint.tls) {
        return connection;
    }
    SSL* ssl = SSL_new(context);
    if (!ssl) {
        failure = {"cannot create a TLS session: " + TlsErrorText(), false};
        return nullptr;
    }
    connection->AttachTls(ssl);
    SSL_set_fd(ssl, fd);
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
    if (IsIpAddress(endpoint.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(parameters, endpoint.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, endpoint.host.c_str());
        X509_VERIFY_PARAM_set1_host(parameters, endpoint.host.c_str(), 0);
    }
    if (!HandshakeTls(*connection, ssl, timeout, failure)) {
        return nullptr;
    }
    return connection;
}

// Reads more input, waiting at most the inactivity time-out.
Io ReadMore(Connection& connection, Milliseconds inactivity) {
    for (;;) {
        const IoResult result = connection.ReadSome();
        if (result.status != Io::WantRead && result.status != Io::WantWrite) {
            return result.status;
        }
        short returned = 0;
        if (!connection.Wait(result.status == Io::WantRead ? POLLIN : POLLOUT, inactivity,
                             returned)) {
            return Io::WantRead;  // timed out
        }
    }
}

std::string ReadFailureText(Io status, Milliseconds inactivity) {
    if (status == Io::WantRead) {
        return "no answer for " + std::to_string(inactivity.count()) + " ms";
    }
    return status == Io::Eof ? "the server closed the connection" : "reading the answer failed";
}

struct Head {
    int status = 0;
    bool http10 = false;
    NameValues headers;
};

bool ParseHead(std::string_view text, Head& head) {
    const std::size_t lineEnd = text.find("\r\n");
    const std::string_view statusLine = text.substr(0, lineEnd);
    if (statusLine.size() < 12 || statusLine.substr(0, 5) != "HTTP/") {
        return false;
    }
    head.http10 = statusLine.substr(5, 3) == "1.0";
    const std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos || space + 4 > statusLine.size()) {
        return false;
    }
    const std::string_view code = statusLine.substr(space + 1, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    head.status = std::stoi(std::string(code));
    std::size_t position = lineEnd + 2;
    while (position < text.size()) {
        const std::size_t end = text.find("\r\n", position);
        const std::string_view line = text.substr(position, end - position);
        position = end == std::string_view::npos ? text.size() : end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        head.headers.emplace_back(LowerCase(line.substr(0, colon)), std::string(value));
    }
    return true;
}

std::string FindHeader(const NameValues& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

bool ReadHead(Connection& connection, Milliseconds inactivity, Head& head, Failure& failure) {
    std::string& input = connection.Input();
    for (;;) {
        const std::size_t end = input.find("\r\n\r\n");
        if (end != std::string::npos) {
            const bool parsed = ParseHead(std::string_view(input).substr(0, end + 2), head);
            input.erase(0, end + 4);
            if (!parsed) {
                failure = {"malformed HTTP answer", true};
            }
            return parsed;
        }
        if (input.size() > kMaxHeadSize) {
            failure = {"HTTP answer head too long", true};
            return false;
        }
        const Io status = ReadMore(connection, inactivity);
        if (status != Io::Progress) {
            failure = {ReadFailureText(status, inactivity), true};
            return false;
        }
    }
}

bool ReadExactly(Connection& connection, std::size_t size, Milliseconds inactivity,
                 std::string& out, Failure& failure) {
    std::string& input = connection.Input();
    while (input.size() < size) {
        const Io status = ReadMore(connection, inactivity);
        if (status != Io::Progress) {
            failure = {ReadFailureText(status, inactivity), true};
            return false;
        }
    }
    out.append(input, 0, size);
    input.erase(0, size);
    return true;
}

bool ReadLine(Connection& connection, Milliseconds inactivity, std::string& line,
              Failure& failure) {
    std::string& input = connection.Input();
    for (;;) {
        const std::size_t end = input.find("\r\n");
        if (end != std::string::npos) {
            line = input.substr(0, end);
            input.erase(0, end + 2);
            return true;
        }
        if (input.size() > kMaxHeadSize) {
            failure = {"malformed chunked answer", true};
            return false;
        }
        const Io status = ReadMore(connection, inactivity);
        if (status != Io::Progress) {
            failure = {ReadFailureText(status, inactivity), true};
            return false;
        }
    }
}

bool ReadChunkedBody(Connection& connection, Milliseconds inactivity, std::string& body,
                     Failure& failure) {
    for (;;) {
        std::string line;
        if (!ReadLine(connection, inactivity, line, failure)) {
            return false;
        }
        std::size_t size = 0;
        try {
            size = std::stoul(line, nullptr, 16);
        } catch (const std::exception&) {
            failure = {"malformed chunk size", true};
            return false;
        }
        if (body.size() + size > kMaxBodySize) {
            failure = {"answer too large", true};
            return false;
        }
        if (size == 0) {
            // Trailers end with an empty line.
            do {
                if (!ReadLine(connection, inactivity, line, failure)) {
                    return false;
                }
            } while (!line.empty());
            return true;
        }
        std::string crlf;
        if (!ReadExactly(connection, size, inactivity, body, failure) ||
            !ReadExactly(connection, 2, inactivity, crlf, failure)) {
            return false;
        }
    }
}

bool ReadUntilClose(Connection& connection, Milliseconds inactivity, std::string& body,
                    Failure& failure) {
    for (;;) {
        const Io status = ReadMore(connection, inactivity);
        if (status == Io::Eof || status == Io::Error) {
            body += connection.Input();
            connection.Input().clear();
            return true;
        }
        if (status != Io::Progress) {
            failure = {ReadFailureText(status, inactivity), true};
            return false;
        }
        if (connection.Input().size() > kMaxBodySize) {
            failure = {"answer too large", true};
            return false;
        }
    }
}

// Reads the final answer (after any interim ones); keepAlive tells whether the
// connection can carry another request.
bool ReadResponse(Connection& connection, const std::string& method, Milliseconds inactivity,
                  HttpResponse& response, bool& keepAlive, Failure& failure) {
    Head head;
    do {
        head = Head();
        if (!ReadHead(connection, inactivity, head, failure)) {
            return false;
        }
    } while (head.status >= 100 && head.status < 200);
    response.status = head.status;
    response.headers = head.headers;
    const std::string connectionHeader = LowerCase(FindHeader(head.headers, "connection"));
    keepAlive = !head.http10 && connectionHeader.find("close") == std::string::npos;
    if (method == "HEAD" || head.status == 204 || head.status == 304) {
        return true;
    }
    if (LowerCase(FindHeader(head.headers, "transfer-encoding")).find("chunked") !=
        std::string::npos) {
        return ReadChunkedBody(connection, inactivity, response.body, failure);
    }
    const std::string length = FindHeader(head.headers, "content-length");
    if (!length.empty()) {
        unsigned long long size = 0;
        try {
            size = std::stoull(length);
        } catch (const std::exception&) {
            failure = {"malformed Content-Length", true};
            return false;
        }
        if (size > kMaxBodySize) {
            failure = {"answer too large", true};
            return false;
        }
        return ReadExactly(connection, static_cast<std::size_t>(size), inactivity, response.body,
                           failure);
    }
    keepAlive = false;
    return ReadUntilClose(connection, inactivity, response.body, failure);
}

// True once the input holds a whole answer head with a 2xx status.
bool HoldsSuccessHead(const std::string& input) {
    Head head;
    const std::size_t end = input.find("\r\n\r\n");
    return end != std::string::npos &&
           ParseHead(std::string_view(input).substr(0, end + 2), head) && head.status >= 200 &&
           head.status < 300;
}

enum class BodyResult { Sent, EarlyAnswer, WriteFailed, LocalFileFailed, TimedOut };

// Streams the body in pieces of at most 64 KiB; stops as soon as the server answers.
class BodySender {
  public:
    BodySender(Connection& connection, const Payload& payload, const SendProgress& progress,
               Milliseconds inactivity)
        : connection_(connection),
          payload_(payload),
          progress_(progress),
          inactivity_(inactivity) {}

    BodyResult Run(std::string& localError) {
        const uint64_t total = payload_.Size();
        while (sent_ < total) {
            const IoResult result = WritePiece(total, localError);
            if (!localError.empty()) {
                return BodyResult::LocalFileFailed;
            }
            if (result.status == Io::Progress) {
                sent_ += result.bytes;
                bufferStart_ += result.bytes;
                if (progress_) {
                    progress_(sent_);
                }
                continue;
            }
            if (result.status != Io::WantRead && result.status != Io::WantWrite) {
                return BodyResult::WriteFailed;
            }
            const short wanted = result.status == Io::WantRead ? POLLIN : POLLOUT;
            const short watched = earlySuccess_ ? wanted : static_cast<short>(wanted | POLLIN);
            short returned = 0;
            if (!connection_.Wait(watched, inactivity_, returned)) {
                return BodyResult::TimedOut;
            }
            if ((returned & (POLLIN | POLLHUP | POLLERR)) && wanted == POLLOUT && !earlySuccess_) {
                const IoResult answer = connection_.ReadSome();
                if (answer.status == Io::Progress) {
                    if (!HoldsSuccessHead(connection_.Input())) {
                        return BodyResult::EarlyAnswer;
                    }
                    // Some servers accept before reading; the body still goes out whole.
                    earlySuccess_ = true;
                }
                if (answer.status == Io::Eof || answer.status == Io::Error) {
                    return BodyResult::WriteFailed;
                }
            }
        }
        return BodyResult::Sent;
    }

  private:
    IoResult WritePiece(uint64_t total, std::string& localError) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<uint64_t>(kPiece, total - sent_));
        if (!payload_.file) {
            return connection_.WriteSome(payload_.text.data() + sent_, piece);
        }
        if (!connection_.IsTls()) {
            const IoResult result = connection_.SendFileSome(payload_.file->Descriptor(),
                                                             payload_.offset + sent_, piece);
            if (result.status == Io::Eof) {
                localError = "the file is shorter than expected";
            }
            return result;
        }
        if (bufferStart_ == buffer_.size()) {
            buffer_.resize(piece);
            bufferStart_ = 0;
            std::size_t filled = 0;
            while (filled < piece) {
                const ssize_t got =
                    pread(payload_.file->Descriptor(), buffer_.data() + filled, piece - filled,
                          static_cast<off_t>(payload_.offset + sent_ + filled));
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    localError = got == 0
                                     ? "the file is shorter than expected"
                                     : std::string("cannot read the file: ") + std::strerror(errno);
                    return {Io::Error};
                }
                filled += static_cast<std::size_t>(got);
            }
        }
        return connection_.WriteSome(buffer_.data() + bufferStart_, buffer_.size() - bufferStart_);
    }

    Connection& connection_;
    const Payload& payload_;
    const SendProgress& progress_;
    Milliseconds inactivity_;
    uint64_t sent_ = 0;
    std::vector<char> buffer_;
    std::size_t bufferStart_ = 0;
    bool earlySuccess_ = false;
};

bool WriteAll(Connection& connection, std::string_view data, Milliseconds inactivity) {
    while (!data.empty()) {
        const IoResult result = connection.WriteSome(data.data(), data.size());
        if (result.status == Io::Progress) {
            data.remove_prefix(result.bytes);
            continue;
        }
        if (result.status != Io::WantRead && result.status != Io::WantWrite) {
            return false;
        }
        short returned = 0;
        if (!connection.Wait(result.status == Io::WantRead ? POLLIN : POLLOUT, inactivity,
                             returned)) {
            return false;
        }
    }
    return true;
}

enum class ContinueResult { SendBody, FinalAnswer, Failed };

// Waits a little for "100 Continue"; a final answer instead means the body is unwanted.
ContinueResult AwaitContinue(Connection& connection, Milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (connection.Input().find("\r\n\r\n") == std::string::npos) {
        const IoResult result = connection.ReadSome();
        if (result.status == Io::Progress) {
            continue;
        }
        if (result.status == Io::Eof || result.status == Io::Error) {
            return connection.Input().empty() ? ContinueResult::Failed
                                              : ContinueResult::FinalAnswer;
        }
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        short returned = 0;
        if (left.count() <= 0 ||
            !connection.Wait(result.status == Io::WantWrite ? POLLOUT : POLLIN, left, returned)) {
            return connection.Input().empty() ? ContinueResult::SendBody
                                              : ContinueResult::FinalAnswer;
        }
    }
    std::string& input = connection.Input();
    if (input.compare(0, 9, "HTTP/1.1 ") == 0 && input.compare(9, 3, "100") == 0) {
        input.erase(0, input.find("\r\n\r\n") + 4);
        return ContinueResult::SendBody;
    }
    // An early acceptance still gets the whole body; only a refusal spares it.
    return HoldsSuccessHead(input) ? ContinueResult::SendBody : ContinueResult::FinalAnswer;
}

std::string BuildHead(const Endpoint& endpoint, const HttpRequest& request, uint64_t bodySize) {
    std::string head = request.method + " " + request.target + " HTTP/1.1\r\n";
    head += "Host: " + endpoint.HostHeader() + "\r\n";
    for (const auto& [name, value] : request.headers) {
        if (LowerCase(name) != "host") {
            head += name + ": " + value + "\r\n";
        }
    }
    head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    if (bodySize > 0) {
        head += "Expect: 100-continue\r\n";
    }
    head += "\r\n";
    return head;
}

using ConnectionCache = std::map<std::string, std::unique_ptr<Connection>>;

ConnectionCache& ThreadConnections() {
    thread_local ConnectionCache cache;
    return cache;
}

std::string CacheKey(const Endpoint& endpoint) {
    return (endpoint.tls ? "https://" : "http://") + endpoint.host + ":" +
           std::to_string(endpoint.port);
}

void IgnoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A write to a connection the server closed must fail with EPIPE, not end the
        // process; sendfile and TLS writes offer no per-call flag for it.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            signal(SIGPIPE, SIG_IGN);
        }
    });
}

SSL_CTX* NewTlsContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        throw std::runtime_error("cannot create the TLS context");
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(context);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

}  // namespace

std::string HttpResponse::Header(std::string_view lowerCaseName) const {
    return FindHeader(headers, lowerCaseName);
}

HttpTransport::HttpTransport(TransportTimeouts timeouts)
    : timeouts_(timeouts), tlsContext_(NewTlsContext(), SSL_CTX_free) {
    IgnoreBrokenPipes();
}

HttpTransport::~HttpTransport() = default;

Outcome<HttpResponse> HttpTransport::Send(const Endpoint& endpoint,
                                          const HttpRequest& request) const {
    ConnectionCache& cache = ThreadConnections();
    const std::string key = CacheKey(endpoint);
    std::unique_ptr<Connection> connection = std::move(cache[key]);
    cache.erase(key);
    if (connection && connection->IsStale()) {
        connection.reset();
    }
    Failure failure;
    if (!connection) {
        connection = OpenConnection(endpoint, tlsContext_.get(), timeouts_.connect, failure);
        if (!connection) {
            return MakeNetworkError(failure.message, failure.retryable);
        }
    }

    const uint64_t bodySize = request.body ? request.body->Size() : 0;
    if (!WriteAll(*connection, BuildHead(endpoint, request, bodySize), timeouts_.inactivity)) {
        return MakeNetworkError("sending the request failed");
    }
    bool bodyComplete = true;
    if (bodySize > 0) {
        const ContinueResult go = AwaitContinue(*connection, timeouts_.expectContinue);
        if (go == ContinueResult::Failed) {
            return MakeNetworkError("the server closed the connection");
        }
        bodyComplete = false;
        if (go == ContinueResult::SendBody) {
            std::string localError;
            BodySender sender(*connection, *request.body, request.onProgress, timeouts_.inactivity);
            switch (sender.Run(localError)) {
                case BodyResult::Sent:
                    bodyComplete = true;
                    break;
                case BodyResult::LocalFileFailed:
                    return Error(kLocalFile, localError, 0, false);
                case BodyResult::TimedOut:
                    return MakeNetworkError("no progress sending the body for " +
                                            std::to_string(timeouts_.inactivity.count()) + " ms");
                case BodyResult::EarlyAnswer:
                case BodyResult::WriteFailed:
                    // The server may have answered before giving up on the body.
                    break;
            }
        }
    }

    HttpResponse response;
    bool keepAlive = false;
    if (!ReadResponse(*connection, request.method, timeouts_.inactivity, response, keepAlive,
                      failure)) {
        return MakeNetworkError(bodyComplete ? failure.message
                                             : "the connection broke while sending the body");
    }
    if (keepAlive && bodyComplete) {
        cache[key] = std::move(connection);
    }
    return response;
}

}  // namespace s3
