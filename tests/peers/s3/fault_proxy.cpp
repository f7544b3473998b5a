/*
 * Sits on loopback between an S3 client and a server on upstreamPort and applies a fault to each
 * request. Per request, a test's script picks a FaultAction: forward, slow the body or answer, cut
 * with a reset, answer with an injected S3 error, stall, delay, or dribble blanks before the
 * answer. An acceptor thread starts one thread per client, running Connection::Serve. Serve reads
 * each request head, describes it as a ProxiedRequest and gets its action from Decide, which
 * numbers attempts and records every request under the mutex, then carries the action out.
 * AnswerFramer finds where the server's answer ends, so a kept upstream connection can carry the
 * next request. Every wait also polls the wake-up pipe, so the destructor's one byte ends all
 * threads.
 */
#include "tests/peers/s3/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/text.h"
#include "s3/clock_skew.h"

namespace s3_test {
namespace {

using platform::LowerCase;

// Default read size and default pace piece; it is also the size of ReadInto's stack buffer.
constexpr std::size_t kBlock = 64 * 1024;

// Strips spaces and tabs at the front, and spaces, tabs and CR at the back: " a\t\r" becomes "a".
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The parts of a message head the proxy needs: the first line and the headers by lower-case
// name.
struct Head {
    // The request line or the status line.
    std::string firstLine;
    // Kept in arrival order with duplicates; Header returns the first match.
    std::vector<std::pair<std::string, std::string>> headers;

    // Lines are split at CRLF; the loop stops once only a final CRLF remains. For "A\r\nH:
    // v\r\n\r\n" it yields firstLine "A" and the header ("h","v"), and skips the empty last line
    // because it has no colon. Text without any CRLF becomes the first line whole.
    static Head Parse(std::string_view text) {
        Head head;
        std::size_t end = text.find("\r\n");
        head.firstLine = std::string(text.substr(0, end));
        while (end != std::string_view::npos && end + 2 < text.size()) {
            const std::size_t start = end + 2;
            end = text.find("\r\n", start);
            const std::string_view line = text.substr(start, end - start);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                // Split at the first colon, with both sides trimmed and the name lower-cased:
                // "Content-Length :  5" gives ("content-length","5").
                head.headers.emplace_back(LowerCase(Trimmed(line.substr(0, colon))),
                                          std::string(Trimmed(line.substr(colon + 1))));
            }
        }
        return head;
    }

    // name must already be lower case. An empty result means absent, so an empty value looks the
    // same.
    std::string Header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }
};

// Finds where one HTTP answer ends in the bytes the server sends: interim answers, then a
// final one delimited by Content-Length, chunks, or the end of the connection.
class AnswerFramer {
  public:
    // The answer to a HEAD request carries no body even when it has Content-Length.
    explicit AnswerFramer(bool headRequest) : headRequest_(headRequest) {}

    bool Done() const { return state_ == State::Done; }
    // The body runs until the server closes its connection.
    bool EndsAtClose() const { return state_ == State::UntilClose; }

    // Bytes arriving after the answer is complete are dropped by the default case of Step.
    void Feed(std::string_view bytes) {
        pending_.append(bytes);
        while (Step()) {
        }
    }

  private:
    enum class State { Head, Body, ChunkSize, ChunkData, Trailer, UntilClose, Done };

    // Returns true when the state advanced and more might be parsed from pending_; false when it
    // needs more bytes.
    bool Step() {
        switch (state_) {
            case State::Head:
                return ReadHead();
            case State::Body:
            // Body and ChunkData both skip up to left_ bytes. A body then ends the answer, while a
            // chunk leads to the next size line.
            case State::ChunkData: {
                const std::size_t taken =
                    static_cast<std::size_t>(std::min<uint64_t>(left_, pending_.size()));
                pending_.erase(0, taken);
                left_ -= taken;
                if (left_ > 0) {
                    return false;
                }
                state_ = state_ == State::Body ? State::Done : State::ChunkSize;
                return true;
            }
            case State::ChunkSize: {
                const std::size_t end = pending_.find("\r\n");
                if (end == std::string::npos) {
                    return false;
                }
                // Parses the leading hex digits and stops at any chunk extension: "1a;x=y" gives
                // 26.
                const uint64_t size = std::stoull(pending_.substr(0, end), nullptr, 16);
                pending_.erase(0, end + 2);
                // The +2 also skips the CRLF after the data: for "5\r\nhello\r\n", left_ is 7 and
                // consumes "hello\r\n".
                left_ = size + 2;
                // A zero-size chunk leads to the trailer, which for "0\r\n\r\n" is just the empty
                // line.
                state_ = size == 0 ? State::Trailer : State::ChunkData;
                return true;
            }
            case State::Trailer: {
                const std::size_t end = pending_.find("\r\n");
                if (end == std::string::npos) {
                    return false;
                }
                pending_.erase(0, end + 2);
                // Trailer lines are skipped one by one until the empty line that ends the answer.
                state_ = end == 0 ? State::Done : State::Trailer;
                return true;
            }
            default:
                // UntilClose and Done have nothing left to find, so everything fed is discarded.
                pending_.clear();
                return false;
        }
    }

    bool ReadHead() {
        // Nothing is decided until the whole head is there.
        const std::size_t end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) {
            return false;
        }
        const Head head = Head::Parse(std::string_view(pending_).substr(0, end + 2));
        pending_.erase(0, end + 4);
        const std::size_t space = head.firstLine.find(' ');
        // Takes the three characters after the first space: "HTTP/1.1 204 No Content" gives 204,
        // and a line without a space gives 0.
        const int status =
            space == std::string::npos ? 0 : std::atoi(head.firstLine.substr(space + 1, 3).c_str());
        if (status >= 100 && status < 200) {
            // The state stays Head, so the loop in Feed parses the next head from the bytes still
            // pending.
            return true;  // an interim answer; the final one follows
        }
        const std::string length = head.Header("content-length");
        // The order matters. HEAD, 204 and 304 have no body whatever their headers say. Chunked
        // encoding wins over Content-Length. With neither, the body lasts until close; 200 with
        // "Content-Length: 12" gives Body with left_ = 12.
        if (headRequest_ || status == 204 || status == 304) {
            state_ = State::Done;
        } else if (LowerCase(head.Header("transfer-encoding")).find("chunked") !=
                   std::string::npos) {
            state_ = State::ChunkSize;
        } else if (!length.empty()) {
            left_ = std::stoull(length);
            state_ = State::Body;
        } else {
            state_ = State::UntilClose;
        }
        return true;
    }

    const bool headRequest_;
    State state_ = State::Head;
    // Bytes still to skip in the current body or chunk, including the chunk's CRLF.
    uint64_t left_ = 0;
    // Received bytes not yet consumed by a state.
    std::string pending_;
};

std::string ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            // Statuses outside this list get the generic phrase "Error".
            return "Error";
    }
}

std::string UtcNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    // 64 characters hold either format used in this file.
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

// As S3 words it; a skewed request's error also tells the server's time.
std::string ErrorXml(const std::string& code) {
    // For example, ErrorXml("RequestTimeTooSkewed") carries the proxy's current UTC time as
    // "%Y-%m-%dT%H:%M:%SZ".
    const std::string serverTime =
        code == "RequestTimeTooSkewed"
            ? "<ServerTime>" + UtcNow("%Y-%m-%dT%H:%M:%SZ") + "</ServerTime>"
            : "";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
           "</Code><Message>injected by the test proxy</Message>" + serverTime + "</Error>";
}

std::string ErrorAnswer(const FaultAction& action, bool closing) {
    const std::string body = ErrorXml(action.code);
    // Without a date from the action, the Date header is now in HTTP date form; the action's own
    // date lets a test show a different server clock.
    const std::string date =
        action.date.empty() ? UtcNow("%a, %d %b %Y %H:%M:%S GMT") : action.date;
    // For status 503 and code "SlowDown" the line reads "HTTP/1.1 503 Service Unavailable".
    // Content-Length is exact so the client can frame the answer; closing adds Connection: close.
    return "HTTP/1.1 " + std::to_string(action.status) + " " + ReasonPhrase(action.status) +
           "\r\nDate: " + date +
           "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
           (closing ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

// One chunk of a chunked body.
std::string Chunk(std::string_view data) {
    char size[20];
    // Size in hex, then CRLF, data and CRLF: Chunk(" ") is "1\r\n \r\n", and Chunk("") is
    // "0\r\n\r\n", which ends a chunked body.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

// The final answer of what a server sent: interim answers dropped.
std::string_view FinalAnswer(std::string_view answer) {
    // In "HTTP/1.1 1xx", " 1" first occurs at offset 8. Each interim head is cut through its blank
    // line, so "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK…" starts at the 200.
    while (answer.substr(0, 10).find(" 1") == 8) {
        const std::size_t end = answer.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            break;
        }
        answer.remove_prefix(end + 4);
    }
    return answer;
}

// The body of an answer delimited by Content-Length, as s3rver sends them.
std::string_view BodyOf(std::string_view answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    // Everything after the first blank line, or empty when the head never ended.
    return end == std::string_view::npos ? std::string_view() : answer.substr(end + 4);
}

FaultAction OfKind(FaultAction::Kind kind) {
    FaultAction action;
    action.kind = kind;
    // All other fields keep FaultAction's defaults.
    return action;
}

int ListenOnLoopback(uint16_t port, uint16_t& bound) {
    // The listener is nonblocking, so an accept4 after a wake-up whose connection has already gone
    // fails instead of blocking the acceptor.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("the fault proxy cannot listen on port " + std::to_string(port));
    }
    // With port 0 this is the port the kernel chose.
    bound = ntohs(address.sin_port);
    return fd;
}

}  // namespace

FaultAction FaultAction::SlowBody(std::size_t piece, std::chrono::milliseconds pause) {
    FaultAction action;
    action.kind = Kind::SlowBody;
    // A piece of 0 would make Forward send nothing on each pass and never finish, so it is raised
    // to 1.
    action.piece = std::max<std::size_t>(1, piece);
    action.pause = pause;
    return action;
}

FaultAction FaultAction::SlowAnswer(std::size_t piece, std::chrono::milliseconds pause) {
    // Shares SlowBody's clamp; only the kind differs.
    FaultAction action = SlowBody(piece, pause);
    action.kind = Kind::SlowAnswer;
    return action;
}

FaultAction FaultAction::Drop(uint64_t bodyBytes) {
    FaultAction action;
    action.kind = Kind::Drop;
    // Request body bytes read from the client before the reset.
    action.bodyBytes = bodyBytes;
    return action;
}

FaultAction FaultAction::Answer(int status, std::string code) {
    FaultAction action;
    action.kind = Kind::Answer;
    action.status = status;
    action.code = std::move(code);
    return action;
}

FaultAction FaultAction::EarlyAnswer(int status, std::string code, uint64_t bodyBytes) {
    FaultAction action = Answer(status, std::move(code));
    action.kind = Kind::EarlyAnswer;
    // Body bytes read before the error answer is sent.
    action.bodyBytes = bodyBytes;
    return action;
}

FaultAction FaultAction::Stall() {
    return OfKind(Kind::Stall);
}

FaultAction FaultAction::Hold(std::chrono::milliseconds pause) {
    FaultAction action = OfKind(Kind::Hold);
    action.pause = pause;
    return action;
}

FaultAction FaultAction::LoseAnswer() {
    return OfKind(Kind::LoseAnswer);
}

FaultAction FaultAction::Blanks(int blanks, std::chrono::milliseconds pause, std::string code) {
    // Takes its pause from Hold; that pause separates the blanks.
    FaultAction action = Hold(pause);
    action.kind = Kind::Blanks;
    action.blanks = blanks;
    action.code = std::move(code);
    return action;
}

// One client connection and, while requests are forwarded, its connection to the server.
// Every wait also watches the proxy's wake-up pipe, so that the proxy can end it at any time.
class FaultProxy::Connection {
  public:
    // The Connection owns the client socket and closes it, along with any upstream socket, on
    // destruction.
    Connection(FaultProxy& proxy, int client) : proxy_(proxy), client_(client) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        CloseUpstream();
        close(client_);
    }

    void Serve() {
        // One pass per request on a kept client connection. input_ may already hold the start of
        // the next request.
        for (;;) {
            std::string head;
            if (!ReadHead(head)) {
                return;
            }
            const Head parsed = Head::Parse(head);
            const std::string length = parsed.Header("content-length");
            ProxiedRequest request = Describe(parsed.firstLine);
            // Without Content-Length the body size is taken as 0.
            request.bodySize = length.empty() ? 0 : std::stoull(length);
            request.amzDate = parsed.Header("x-amz-date");
            // Per-request flags read later by AllowBody and by the framer in Forward.
            expectsContinue_ = LowerCase(parsed.Header("expect")) == "100-continue";
            headRequest_ = parsed.firstLine.rfind("HEAD ", 0) == 0;
            // Decide fills in attempt and records the request before the action runs.
            const FaultAction action = proxy_.Decide(request);
            if (!Carry(action, head, request.bodySize)) {
                return;
            }
        }
    }

  private:
    // The target lies between the first and last spaces of "METHOD target VERSION". The query
    // keeps its leading "?". "PUT /b/k?partNumber=3&uploadId=abc HTTP/1.1" gives kind "part",
    // partNumber 3 and uploadId "abc".
    static ProxiedRequest Describe(const std::string& requestLine) {
        ProxiedRequest request;
        const std::size_t space = requestLine.find(' ');
        const std::string method = requestLine.substr(0, space);
        const std::string target =
            requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
        const std::size_t question = target.find('?');
        const std::string query = question == std::string::npos ? "" : target.substr(question);
        // A name counts only right after "?" or "&", so it is not matched inside another
        // parameter.
        const auto has = [&query](const char* name) {
            const std::size_t at = query.find(name);
            return at != std::string::npos && (query[at - 1] == '?' || query[at - 1] == '&');
        };
        if (has("uploadId=")) {
            const std::size_t at = query.find("uploadId=") + 9;
            // The id runs up to the next "&" or to the end of the query.
            request.uploadId = query.substr(at, query.find('&', at) - at);
        }
        // A PUT with both a part number and an upload id is a part; any other PUT is a plain put.
        if (method == "PUT" && has("partNumber=") && has("uploadId=")) {
            request.kind = "part";
            request.partNumber = std::atoi(query.c_str() + query.find("partNumber=") + 11);
        } else if (method == "PUT") {
            request.kind = "put";
        } else if (method == "POST" && has("uploads")) {
            request.kind = "create";
        } else if (method == "POST" && has("uploadId=")) {
            request.kind = "complete";
        } else if (method == "DELETE" && has("uploadId=")) {
            request.kind = "abort";
        } else if (method == "HEAD") {
            request.kind = "head";
        } else {
            request.kind = "other";
        }
        return request;
    }

    // False when the connection is to end.
    bool Carry(const FaultAction& action, const std::string& head, uint64_t bodySize) {
        switch (action.kind) {
            case FaultAction::Kind::Forward:
                // Plain pass-through at the default pace.
                return Forward(head, bodySize, {}, {});
            case FaultAction::Kind::SlowBody:
                // A small window, so that the client's own buffers cannot hide the pace.
                SetReceiveBuffer(action.piece);
                return Forward(head, bodySize, {action.piece, action.pause}, {});
            case FaultAction::Kind::SlowAnswer:
                return Forward(head, bodySize, {}, {action.piece, action.pause});
            // The let-in body bytes are read and dropped and never reach the server. Example: a 10
            // MiB body with bodyBytes 1 MiB ends after 1 MiB.
            case FaultAction::Kind::Drop: {
                const uint64_t letIn = std::min(action.bodyBytes, bodySize);
                if (letIn > 0 && (!AllowBody() || !Discard(letIn))) {
                    return false;
                }
                // The reset happens when the destructor closes the client socket after Serve
                // returns.
                Reset();
                return false;
            }
            case FaultAction::Kind::Answer:
                // The server is never contacted. The whole body is read first, so the kept
                // connection stays in step for the next request.
                return (bodySize == 0 || (AllowBody() && Discard(bodySize))) &&
                       Write(client_, ErrorAnswer(action, false));
            case FaultAction::Kind::EarlyAnswer: {
                // Reads at most bodyBytes, then answers with Connection: close, and the connection
                // ends either way.
                const uint64_t first = std::min(action.bodyBytes, bodySize);
                if (first > 0 && (!AllowBody() || !Discard(first))) {
                    return false;
                }
                if (Write(client_, ErrorAnswer(action, true))) {
                    // Taking the rest spares the client a reset that could swallow the answer.
                    Discard(bodySize - first);
                }
                return false;
            }
            case FaultAction::Kind::Stall:
                // Reads and throws away everything until the client leaves or the proxy stops,
                // without ever answering.
                while (Fill()) {
                    input_.clear();
                }
                return false;
            case FaultAction::Kind::Hold: {
                std::string answer;
                // keep is false when the answer could not be captured or the upstream failed, but
                // whatever was captured is still sent after the pause, without interim answers.
                const bool keep = Capture(head, bodySize, answer);
                Pause(action.pause);
                return Write(client_, FinalAnswer(answer)) && keep;
            }
            case FaultAction::Kind::LoseAnswer: {
                std::string answer;
                // The server handles the request fully; the client only sees a reset.
                Capture(head, bodySize, answer);
                Reset();
                return false;
            }
            case FaultAction::Kind::Blanks:
                return SendBlanksThenAnswer(action, head, bodySize);
        }
        // Reached only for a kind without a case, and ends the connection.
        return false;
    }

    // Forwards the request and collects the server's whole answer instead of passing it on.
    bool Capture(const std::string& head, uint64_t bodySize, std::string& answer) {
        // The proxy itself sends any 100 Continue, so the client releases the body; the server's
        // own interim answer is captured and later removed by FinalAnswer.
        if (bodySize > 0 && !AllowBody()) {
            return false;
        }
        return Forward(head, bodySize, {}, {}, &answer);
    }

    // As Amazon S3 answers a CompleteMultipartUpload that takes a while.
    bool SendBlanksThenAnswer(const FaultAction& action, const std::string& head,
                              uint64_t bodySize) {
        std::string answer;
        // With no code the server's real answer is fetched first and only its body is kept. With a
        // code the body is drained and the server never sees the request.
        if (action.code.empty()) {
            if (!Capture(head, bodySize, answer)) {
                return false;
            }
        } else if (bodySize > 0 && (!AllowBody() || !Discard(bodySize))) {
            return false;
        }
        // The status is always 200, whatever the server or the code says, because the status line
        // goes out before any blank.
        if (!Write(client_,
                   "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n")) {
            return false;
        }
        // The pause comes before each blank, and the blanks alternate " " and "\n": three blanks
        // send " ", "\n", " ".
        for (int blank = 0; blank < action.blanks; ++blank) {
            Pause(action.pause);
            if (!Write(client_, Chunk(blank % 2 == 0 ? " " : "\n"))) {
                return false;
            }
        }
        const std::string body =
            action.code.empty() ? std::string(BodyOf(FinalAnswer(answer))) : ErrorXml(action.code);
        // The body goes out as one chunk, followed by the empty last chunk.
        return Write(client_, Chunk(body) + Chunk(""));
    }

    bool AllowBody() {
        // Only a client that sent Expect: 100-continue waits for this; any other client sends its
        // body unprompted.
        return !expectsContinue_ || Write(client_, "HTTP/1.1 100 Continue\r\n\r\n");
    }

    // The defaults mean unpaced: one kBlock per step, no pause.
    struct Pace {
        std::size_t piece = kBlock;
        std::chrono::milliseconds pause{0};
    };

    void SetReceiveBuffer(std::size_t size) const {
        const int bytes = static_cast<int>(size);
        // Linux doubles the value given, and the kernel may raise it to a minimum.
        setsockopt(client_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

    // With `capture`, the answer is collected there instead of passed on.
    bool Forward(const std::string& head, uint64_t bodySize, Pace bodyPace, Pace answerPace,
                 std::string* capture = nullptr) {
        // A peek tells whether a kept upstream connection is still usable before it is reused.
        if (upstream_ >= 0 && UpstreamClosed()) {
            CloseUpstream();  // the server ended an idle kept connection
        }
        // The upstream connection opens lazily and is reused across requests. The head goes out
        // verbatim, Expect header included.
        if ((upstream_ < 0 && !ConnectUpstream()) || !Write(upstream_, head)) {
            return false;
        }
        AnswerFramer framer(headRequest_);
        uint64_t bodyLeft = bodySize;
        bool upstreamTakesBody = true;
        // Runs until the answer is complete and the whole body has been passed on; body bytes
        // already buffered go first.
        while (!framer.Done() || bodyLeft > 0) {
            if (bodyLeft > 0 && !input_.empty()) {
                // The piece is the least of bytes left, bytes buffered and the pace: with 5000
                // left, 3000 buffered and a piece of 1024, it sends 1024.
                const std::size_t size = static_cast<std::size_t>(
                    std::min<uint64_t>({bodyLeft, input_.size(), bodyPace.piece}));
                // A server that has answered may stop reading; the rest of the body is then
                // dropped here.
                upstreamTakesBody = upstreamTakesBody && Write(upstream_, input_.substr(0, size));
                input_.erase(0, size);
                bodyLeft -= size;
                Pause(bodyPace.pause);
                continue;
            }
            // poll ignores fd -1, so the client is watched only while body remains and the server
            // only while its answer is incomplete.
            pollfd watched[3] = {{proxy_.wake_[0], POLLIN, 0},
                                 {bodyLeft > 0 ? client_ : -1, POLLIN, 0},
                                 {framer.Done() ? -1 : upstream_, POLLIN, 0}};
            // An interrupted poll leaves every revents at zero, and the loop simply comes round
            // again.
            if (poll(watched, 3, -1) < 0 && errno != EINTR) {
                return false;
            }
            if (watched[0].revents) {
                return false;
            }
            // Reads at most one pace piece, which with the small receive buffer keeps the client's
            // sending at that pace.
            if (watched[1].revents && !ReadInto(client_, input_, bodyPace.piece)) {
                return false;  // the client gave up
            }
            if (watched[2].revents) {
                std::string answer;
                if (!ReadInto(upstream_, answer)) {
                    // Only an answer that ends with the connection may end this way.
                    CloseUpstream();
                    return false;
                }
                // The framer sees every byte, including those of a captured answer.
                framer.Feed(answer);
                if (capture != nullptr) {
                    capture->append(answer);
                    continue;
                }
                // Relayed in pieces with a pause after each: a piece of 100 and 250 bytes gives
                // 100, 100, 50.
                for (std::size_t at = 0; at < answer.size(); at += answerPace.piece) {
                    if (!Write(client_, std::string_view(answer).substr(at, answerPace.piece))) {
                        return false;
                    }
                    Pause(answerPace.pause);
                }
            }
        }
        return !framer.EndsAtClose();
    }

    void Pause(std::chrono::milliseconds pause) const {
        // Waiting on the wake pipe with a timeout lets a stopping proxy cut the pause short; a
        // zero pause skips it.
        if (pause.count() > 0) {
            pollfd wake{proxy_.wake_[0], POLLIN, 0};
            poll(&wake, 1, static_cast<int>(pause.count()));
        }
    }

    bool ConnectUpstream() {
        // With no upstream port every forward fails and the connection ends.
        if (proxy_.upstreamPort_ == 0) {
            return false;
        }
        upstream_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(proxy_.upstreamPort_);
        if (upstream_ < 0 ||
            connect(upstream_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            CloseUpstream();
            return false;
        }
        const int on = 1;
        // Without Nagle's delay, small paced pieces leave at once.
        setsockopt(upstream_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // connect ran blocking; only later sends and reads are nonblocking.
        fcntl(upstream_, F_SETFL, O_NONBLOCK);
        return true;
    }

    bool UpstreamClosed() const {
        char byte = 0;
        // Peeks one byte without waiting. 0 means the server closed; an error other than
        // would-block means the connection broke; pending data or nothing pending means it is
        // still open.
        const ssize_t got = recv(upstream_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    void CloseUpstream() {
        if (upstream_ >= 0) {
            close(upstream_);
            upstream_ = -1;
        }
    }

    // Ends the connection with a reset, as a crashed server or a broken network would.
    void Reset() {
        const linger abort{1, 0};
        // Linger on with a zero timeout makes close send RST instead of FIN.
        setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }

    bool ReadHead(std::string& head) {
        for (;;) {
            const std::size_t end = input_.find("\r\n\r\n");
            if (end != std::string::npos) {
                // The head includes its blank line; any bytes after it stay in input_ as the start
                // of the body.
                head = input_.substr(0, end + 4);
                input_.erase(0, end + 4);
                return true;
            }
            if (!Fill()) {
                return false;
            }
        }
    }

    // Consumes size bytes of the body from the client.
    bool Discard(uint64_t size) {
        while (size > 0) {
            // Bytes already in input_ are used before reading more.
            if (input_.empty() && !Fill()) {
                return false;
            }
            const std::size_t taken =
                static_cast<std::size_t>(std::min<uint64_t>(size, input_.size()));
            input_.erase(0, taken);
            size -= taken;
        }
        return true;
    }

    // Waits for more from the client; false at its end, on an error or when the proxy stops.
    bool Fill() { return WaitReadable(client_) && ReadInto(client_, input_); }

    bool WaitReadable(int fd) const {
        for (;;) {
            // EINTR loops round. Any event on fd, including error or hangup, counts as readable,
            // so the read that follows reports the end.
            pollfd watched[2] = {{proxy_.wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
            if (poll(watched, 2, -1) < 0 && errno != EINTR) {
                return false;
            }
            if (watched[0].revents) {
                return false;
            }
            if (watched[1].revents) {
                return true;
            }
        }
    }

    // Reads what is there, up to atMost bytes; false when the peer is gone before any of it.
    static bool ReadInto(int fd, std::string& into, std::size_t atMost = kBlock) {
        // Reads without waiting until would-block, atMost, the end or an error. Would-block
        // returns true even when nothing came. On the end or an error it returns true if this call
        // got bytes, so they are handled and the end shows on the next call.
        char block[kBlock];
        std::size_t taken = 0;
        while (taken < atMost) {
            const ssize_t got =
                recv(fd, block, std::min(sizeof block, atMost - taken), MSG_DONTWAIT);
            if (got > 0) {
                into.append(block, static_cast<std::size_t>(got));
                taken += static_cast<std::size_t>(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            } else {
                return taken > 0;
            }
        }
        return true;
    }

    bool Write(int fd, std::string_view data) const {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure instead of SIGPIPE.
            const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                data.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
            // On would-block, interruption or a zero send, it waits until fd can take more or the
            // proxy stops.
            pollfd watched[2] = {{proxy_.wake_[0], POLLIN, 0}, {fd, POLLOUT, 0}};
            if ((poll(watched, 2, -1) < 0 && errno != EINTR) || watched[0].revents) {
                return false;
            }
        }
        return true;
    }

    FaultProxy& proxy_;
    const int client_;
    int upstream_ = -1;
    // Client bytes not yet consumed: the rest of a head, body bytes, or the next request.
    std::string input_;
    bool expectsContinue_ = false;
    bool headRequest_ = false;
};

bool SignedOutsideS3Window(const ProxiedRequest& request) {
    const auto signedAt = s3::ParseIso8601Time(request.amzDate);
    const auto now = std::chrono::system_clock::now();
    // True when x-amz-date is missing or unparsable, or lies more than s3::ClockSkew::kAllowedSkew
    // from now in either direction.
    return !signedAt ||
           (*signedAt > now ? *signedAt - now : now - *signedAt) > s3::ClockSkew::kAllowedSkew;
}

FaultProxy::FaultProxy(uint16_t upstreamPort, FaultScript script, uint16_t port)
    : upstreamPort_(upstreamPort), script_(std::move(script)) {
    // A throwing constructor runs no destructor, so a failed listen closes both pipe ends itself.
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the fault proxy cannot make its wake-up pipe");
    }
    try {
        listener_ = ListenOnLoopback(port, port_);
    } catch (...) {
        close(wake_[0]);
        close(wake_[1]);
        throw;
    }
    // Started last, once every field it reads is set.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultProxy::~FaultProxy() {
    const char stop = 1;
    (void)!write(wake_[1], &stop, 1);
    // The acceptor is joined first, so connections_ no longer grows while the connection threads
    // are joined.
    acceptor_.join();
    for (std::thread& connection : connections_) {
        connection.join();
    }
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string FaultProxy::Endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ProxiedRequest> FaultProxy::Requests() const {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, safe to read while connections keep recording.
    return requests_;
}

std::size_t FaultProxy::Connections() const {
    std::lock_guard lock(mutex_);
    // Threads are kept until destruction, so this counts every client accepted, finished or not.
    return connections_.size();
}

FaultAction FaultProxy::Decide(ProxiedRequest& request) {
    std::lock_guard lock(mutex_);
    // Counts earlier requests with the same kind and part number: the third PUT of part 2 gets
    // attempt 3. Upload ids are not told apart.
    request.attempt =
        1 + static_cast<int>(
                std::count_if(requests_.begin(), requests_.end(), [&](const ProxiedRequest& seen) {
                    return seen.kind == request.kind && seen.partNumber == request.partNumber;
                }));
    // Scripts run one at a time under the lock. Without a script every request is forwarded.
    const FaultAction action = script_ ? script_(request) : FaultAction::Forward();
    request.action = action.kind;
    requests_.push_back(request);
    return action;
}

void FaultProxy::AcceptLoop() {
    for (;;) {
        pollfd watched[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (watched[0].revents) {
            return;
        }
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            continue;
        }
        const int on = 1;
        // Client bytes, such as a 100 Continue or a blank chunk, leave at once.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(mutex_);
        // The thread is added under the lock that Connections reads.
        connections_.emplace_back([this, client] { Connection(*this, client).Serve(); });
    }
}

}  // namespace s3_test
