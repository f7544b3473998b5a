#include "s3/http_transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <memory>
#include <mutex>

#include "s3/global_init.h"

namespace s3 {
namespace {

using Clock = std::chrono::steady_clock;

// The progress callback hears of the body in pieces of at most this size.
constexpr uint64_t kProgressPiece = 64 * 1024;
// How much of the body curl asks for at a time: larger buffers measured no faster, only
// bigger, with up to 25 sending threads.
constexpr long kUploadBufferSize = 64 * 1024;
constexpr std::size_t kMaxAnswerSize = 16 * 1024 * 1024;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// The calling thread's handle; its connection cache carries keep-alive between requests.
CURL* ThreadHandle() {
    thread_local EasyHandle handle(curl_easy_init());
    return handle.get();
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

std::string FindHeader(const NameValues& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// One request's traffic with curl's callbacks: the body it reads, the answer it collects,
// and the clock of the last byte that moved.
class Exchange {
  public:
    Exchange(const HttpRequest& request, std::chrono::milliseconds inactivity)
        : request_(request), inactivity_(inactivity), lastActivity_(Clock::now()) {}

    void Attach(CURL* handle) {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Exchange::OnRead);
        curl_easy_setopt(handle, CURLOPT_READDATA, this);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &Exchange::OnSeek);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Exchange::OnProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &Exchange::OnConnected);
        curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
    }

    HttpResponse& Response() { return response_; }
    bool TimedOut() const { return timedOut_; }
    bool AnswerTooLarge() const { return answerTooLarge_; }
    const std::string& LocalError() const { return localError_; }

  private:
    // The connect time-out covers what came before; inactivity counts from here.
    static int OnConnected(void* self, char*, char*, int, int) {
        static_cast<Exchange*>(self)->lastActivity_ = Clock::now();
        return CURL_PREREQFUNC_OK;
    }
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        return static_cast<Exchange*>(self)->Header(std::string_view(data, size * count));
    }
    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        return static_cast<Exchange*>(self)->Body(std::string_view(data, size * count));
    }
    static size_t OnRead(char* buffer, size_t size, size_t count, void* self) {
        return static_cast<Exchange*>(self)->Read(buffer, size * count);
    }
    static int OnSeek(void* self, curl_off_t offset, int origin) {
        return static_cast<Exchange*>(self)->Seek(offset, origin);
    }
    static int OnProgress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                          curl_off_t sent) {
        return static_cast<Exchange*>(self)->Progress(static_cast<uint64_t>(sent),
                                                      static_cast<uint64_t>(received));
    }

    size_t Header(std::string_view line) {
        lastActivity_ = Clock::now();
        if (line.substr(0, 5) == "HTTP/") {
            // A new status line: interim answers ("100 Continue") leave nothing behind.
            response_.headers.clear();
            return line.size();
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            response_.headers.emplace_back(LowerCase(Trimmed(line.substr(0, colon))),
                                           std::string(Trimmed(line.substr(colon + 1))));
        }
        return line.size();
    }

    size_t Body(std::string_view data) {
        lastActivity_ = Clock::now();
        if (response_.body.size() + data.size() > kMaxAnswerSize) {
            answerTooLarge_ = true;
            return 0;
        }
        response_.body.append(data);
        return data.size();
    }

    size_t Read(char* buffer, size_t room) {
        const Payload& body = *request_.body;
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<uint64_t>(room, body.Size() - readOffset_));
        if (!body.Read(readOffset_, buffer, wanted, localError_)) {
            return CURL_READFUNC_ABORT;
        }
        readOffset_ += wanted;
        return wanted;
    }

    // curl sends the body again on a fresh connection when a kept one turned out dead.
    int Seek(curl_off_t offset, int origin) {
        if (origin != SEEK_SET || offset < 0 ||
            static_cast<uint64_t>(offset) > request_.body->Size()) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        readOffset_ = static_cast<uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    int Progress(uint64_t sent, uint64_t received) {
        const Clock::time_point now = Clock::now();
        if (sent != lastSent_ || received != lastReceived_) {
            lastSent_ = sent;
            lastReceived_ = received;
            lastActivity_ = now;
        } else if (now - lastActivity_ >= inactivity_) {
            timedOut_ = true;
            return 1;
        }
        if (request_.onProgress) {
            while (reported_ < sent) {
                reported_ = std::min(sent, reported_ + kProgressPiece);
                request_.onProgress(reported_);
            }
        }
        return 0;
    }

    const HttpRequest& request_;
    const std::chrono::milliseconds inactivity_;
    HttpResponse response_;
    bool answerTooLarge_ = false;
    bool timedOut_ = false;
    std::string localError_;
    uint64_t readOffset_ = 0;
    uint64_t reported_ = 0;
    uint64_t lastSent_ = 0;
    uint64_t lastReceived_ = 0;
    Clock::time_point lastActivity_;
};

// The same trust as the rest of the program: OpenSSL's defaults, which honour SSL_CERT_FILE
// and SSL_CERT_DIR, instead of the bundle libcurl was built with.
CURLcode UseOpenSslDefaultTrust(CURL*, void* tlsContext, void*) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(tlsContext));
    return CURLE_OK;
}

void SetMethod(CURL* handle, const HttpRequest& request, uint64_t bodySize) {
    const std::string& method = request.method;
    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        return;
    }
    if (bodySize > 0 || method == "PUT" || method == "POST") {
        // Content-Length even for an empty body: S3 wants it on every PUT and POST.
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodySize));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    if (method != "GET" && method != "PUT") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

HeaderList BuildHeaders(const Endpoint& endpoint, const HttpRequest& request, uint64_t bodySize) {
    HeaderList list;
    const auto add = [&list](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
            list.release();
            list.reset(grown);
        }
    };
    // The Host the request was signed with, not one curl derives.
    add("Host: " + endpoint.HostHeader());
    for (const auto& [name, value] : request.headers) {
        if (LowerCase(name) != "host") {
            // "Name;" is curl's way to send a header with an empty value.
            add(value.empty() ? name + ";" : name + ": " + value);
        }
    }
    add("Accept:");
    add(bodySize > 0 ? "Expect: 100-continue" : "Expect:");
    return list;
}

void SetConnection(CURL* handle, const TransportTimeouts& timeouts) {
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(handle, CURLOPT_EXPECT_100_TIMEOUT_MS,
                     static_cast<long>(timeouts.expectContinue.count()));
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &UseOpenSslDefaultTrust);
    // Each connection reads the trust anew rather than from a store curl cached.
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    // A trusted certificate must lead to a trusted root, as OpenSSL has it, not merely appear
    // in the store.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
}

bool IsUntrustedPeer(CURLcode code) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

bool IsOurMistake(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_NOT_BUILT_IN:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return true;
        default:
            return false;
    }
}

Outcome<HttpResponse> Failure(CURLcode code, const char* detail, Exchange& exchange,
                              const TransportTimeouts& timeouts) {
    const std::string message = *detail ? detail : curl_easy_strerror(code);
    if (!exchange.LocalError().empty()) {
        return Error(kLocalFile, exchange.LocalError(), 0, false);
    }
    if (exchange.TimedOut()) {
        return MakeTimeoutError("no byte sent or received for " +
                                std::to_string(timeouts.inactivity.count()) + " ms");
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return MakeTimeoutError(message);
    }
    if (exchange.AnswerTooLarge()) {
        return MakeNetworkError("answer too large");
    }
    if (IsUntrustedPeer(code)) {
        return MakeNetworkError("server not trusted: " + message, false);
    }
    return MakeNetworkError(message, !IsOurMistake(code));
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

}  // namespace

std::string HttpResponse::Header(std::string_view lowerCaseName) const {
    return FindHeader(headers, lowerCaseName);
}

HttpTransport::HttpTransport(TransportTimeouts timeouts) : timeouts_(timeouts) {
    GlobalInit();
    IgnoreBrokenPipes();
}

Outcome<HttpResponse> HttpTransport::Send(const Endpoint& endpoint,
                                          const HttpRequest& request) const {
    CURL* handle = ThreadHandle();
    if (!handle) {
        return MakeNetworkError("cannot set up an HTTP connection", false);
    }
    // Options go back to their defaults; the connections stay.
    curl_easy_reset(handle);
    const Payload noBody;
    HttpRequest sent = request;
    if (!sent.body) {
        sent.body = &noBody;
    }
    const uint64_t bodySize = sent.body->Size();
    const std::string url = (endpoint.tls ? "https://" : "http://") + endpoint.host + ":" +
                            std::to_string(endpoint.port) + request.target;
    const HeaderList headers = BuildHeaders(endpoint, sent, bodySize);
    Exchange exchange(sent, timeouts_.inactivity);
    char detail[CURL_ERROR_SIZE] = "";

    SetConnection(handle, timeouts_);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    SetMethod(handle, sent, bodySize);
    exchange.Attach(handle);

    const CURLcode code = curl_easy_perform(handle);
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (code != CURLE_OK) {
        return Failure(code, detail, exchange, timeouts_);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    HttpResponse& response = exchange.Response();
    response.status = static_cast<int>(status);
    return std::move(response);
}

}  // namespace s3
