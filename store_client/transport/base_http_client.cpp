#include "store_client/transport/base_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "console_framework/console_writer.h"
#include "console_framework/progress_figures.h"
#include "http/curl_exchange.h"
#include "http/host_and_port.h"
#include "orsinel/build_config.h"
#include "platform/descriptor_io.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace {

using std::chrono::seconds;
using Outcome = std::pair<bool, std::string>;

// The time limits the store client has always had, mapped onto curl: the connection timeout
// (300 s) becomes the connect limit, which covers name lookup, TCP and the TLS handshake; the
// read timeout (the longest wait for the next byte of the answer) becomes the inactivity
// limit while the answer is awaited or read; the write timeout (the longest wait to send) the
// inactivity limit while the request body is sent. Requests to the store wait 5 s each way,
// the pre-signed PUT 20 s for reading and 30 s for writing.
constexpr http::CurlLimits kStoreRequestLimits{seconds(300), seconds(5), seconds(5)};
constexpr http::CurlLimits kPutLimits{seconds(300), seconds(30), seconds(20)};

struct StoreRequest {
    std::string target;
    std::vector<std::string> headers;
    const std::string* form_body = nullptr;  // a POST body held in memory
    http::RequestBody upload;                // a PUT body, read as curl sends it
    http::CurlLimits limits;
};

void SetMethod(CURL* handle, const StoreRequest& request) {
    if (request.form_body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.form_body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.form_body->size()));
    } else if (request.upload.read) {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.upload.size));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
}

Outcome Failed(http::Failure failure) {
    return {true, TransportFailureName(failure)};
}

// One exchange on a connection of its own, closed afterwards, so nothing carries over from
// one call to the next.
Outcome Perform(const HttpEndpoint& endpoint, const StoreRequest& request) {
    CURL* handle = http::PrepareThreadHandle(request.limits);
    if (!handle) return Failed(http::Failure::kSetup);
    const std::string url = "https://" + endpoint.host + ":" + std::to_string(endpoint.port) + "/";
    const std::string target = EncodeRequestTarget(request.target);
    // curl would announce a large body and wait for the server's consent; the store and the
    // upload hosts were never asked that.
    std::vector<std::string> lines = request.headers;
    lines.push_back("Expect:");
    // Gateways in front of web APIs may refuse a request that names no client.
    lines.push_back(std::string("User-Agent: orsinel/") + orsinel::build::kVersion);
    const std::optional<http::CurlHeaderList> headers = http::MakeHeaderList(lines);
    if (!headers) return Failed(http::Failure::kSetup);
    http::CurlExchange exchange(request.upload, request.limits);

    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // The target goes on the request line as it is, not through curl's URL rules.
    curl_easy_setopt(handle, CURLOPT_REQUEST_TARGET, target.c_str());
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
    SetMethod(handle, request);
    exchange.Attach(handle);

    const CURLcode code = curl_easy_perform(handle);
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    if (code != CURLE_OK) return Failed(exchange.FailureOf(code));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) return {false, std::move(exchange.Response().body)};
    return {true, HttpReasonPhrase(static_cast<int>(status))};
}

// Host and path of a pre-signed URL: the scheme is dropped, empty segments collapse.
bool SplitPresignedUrl(const std::string& url, std::string& url_head, std::string& url_path) {
    std::vector<std::string> tokens;
    HttpSplitString(url, tokens, "/");
    if (tokens.size() < 2) return false;
    url_head = tokens[1];
    url_path.clear();
    for (std::size_t i = 2; i < tokens.size(); ++i) url_path += "/" + tokens[i];
    if (url_path.empty()) url_path = "/";
    return true;
}

// Feeds the PUT body to curl from one chunk buffer, a chunk at a time. A chunk's progress line
// follows once curl has taken all of it and asks for more, or the request has ended.
class PutBody {
  public:
    PutBody(const platform::RegularFile& file, int64_t file_size)
        : file_(file), file_size_(file_size), read_buf_(BaseHttpClient::kPutChunkSize) {}

    bool Read(uint64_t at, char* into, std::size_t size) {
        while (size > 0) {
            if (at < chunk_offset_ || at >= chunk_offset_ + chunk_length_) {
                if (!TakeChunk(at)) return false;
            }
            const std::size_t piece =
                std::min<std::size_t>(size, chunk_offset_ + chunk_length_ - at);
            std::memcpy(into, chunk_data_ + (at - chunk_offset_), piece);
            at += piece;
            into += piece;
            size -= piece;
            handed_over_ = at == chunk_offset_ + chunk_length_;
        }
        return true;
    }

    void ChunkSent() {
        if (handed_over_) PrintHttpPutChunkSent(chunk_offset_, file_size_, timer_start_);
        handed_over_ = false;
    }

  private:
    bool TakeChunk(uint64_t at) {
        ChunkSent();
        chunk_length_ = 0;
        const auto stage = [this, at](const char* data, std::size_t length) {
            chunk_data_ = data;
            chunk_offset_ = at;
            chunk_length_ = length;
            return true;
        };
        return HttpPutFileContentProvider(static_cast<std::size_t>(at), stage, file_, file_size_,
                                          read_buf_, timer_start_) &&
               chunk_length_ > 0;
    }

    const platform::RegularFile& file_;
    const int64_t file_size_;
    std::vector<char> read_buf_;
    std::chrono::system_clock::time_point timer_start_ = std::chrono::system_clock::now();
    const char* chunk_data_ = nullptr;
    uint64_t chunk_offset_ = 0;
    uint64_t chunk_length_ = 0;
    bool handed_over_ = false;
};

void Report(const RequestCallback& callback, const Outcome& outcome) {
    if (callback) callback(outcome.first, outcome.second);
}

}  // namespace

HttpEndpoint ParseHttpEndpoint(const std::string& host_and_port) {
    const std::optional<http::HostAndPort> parsed = http::ParseHostAndPort(host_and_port, 443);
    if (!parsed) return {};
    return {parsed->host, parsed->port};
}

std::string EncodeRequestTarget(const std::string& target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(target.size());
    for (char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        const bool escaped =
            byte <= 0x20 || byte >= 0x7F || c == '+' || c == '\'' || c == ',' || c == ';';
        if (!escaped) {
            encoded += c;
            continue;
        }
        encoded += '%';
        encoded += kHex[byte >> 4];
        encoded += kHex[byte & 0xF];
    }
    return encoded;
}

std::string HttpReasonPhrase(int status) {
    static const std::map<int, const char*> kPhrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    auto found = kPhrases.find(status);
    return found == kPhrases.end() ? "Internal Server Error" : found->second;
}

const char* TransportFailureName(http::Failure failure) {
    switch (failure) {
        case http::Failure::kConnect:
            return "Connection";
        case http::Failure::kLocalInterface:
            return "BindIPAddress";
        case http::Failure::kReceive:
            return "Read";
        case http::Failure::kSend:
            return "Write";
        case http::Failure::kTooManyRedirects:
            return "ExceedRedirectCount";
        case http::Failure::kAborted:
            return "Canceled";
        case http::Failure::kTlsHandshake:
            return "SSLConnection";
        case http::Failure::kTlsTrustStore:
            return "SSLLoadingCerts";
        case http::Failure::kTlsPeerUnverified:
            return "SSLServerVerification";
        case http::Failure::kContentEncoding:
            return "Compression";
        case http::Failure::kSetup:
        case http::Failure::kUnknown:
            break;
    }
    return "Unknown";
}

void BaseHttpClient::HttpGet(const std::string& host, std::string path,
                             const RequestCallback& callback) {
    if (!callback) return;
    StoreRequest request;
    request.target = std::move(path);
    request.headers = {"Accept: */*", "Connection: close"};
    request.limits = kStoreRequestLimits;
    Report(callback, Perform(ParseHttpEndpoint(host), request));
}

void BaseHttpClient::HttpPostJson(const std::string& host, const std::string& path,
                                  std::string authorization, std::string body,
                                  const RequestCallback& callback) {
    if (!callback) return;
    StoreRequest request;
    request.target = path;
    request.headers = {"Accept: */*", "Connection: close", "Authorization: " + authorization,
                       "Content-Type: application/json"};
    request.form_body = &body;
    request.limits = kStoreRequestLimits;
    Report(callback, Perform(ParseHttpEndpoint(host), request));
}

void BaseHttpClient::HttpPutFile(const std::shared_ptr<const platform::RegularFile>& file,
                                 int64_t file_size, const std::string& url,
                                 const RequestCallback& callback) {
    framework::ConsoleWriter::Standard().Print("\nStart transmission :\n");

    std::string url_head;
    std::string url_path;
    HttpEndpoint endpoint;
    if (SplitPresignedUrl(url, url_head, url_path)) endpoint = ParseHttpEndpoint(url_head);
    if (endpoint.host.empty() || file_size < 0) {
        Report(callback, Failed(http::Failure::kConnect));
        return;
    }
    if (!file) {
        Report(callback, Failed(http::Failure::kAborted));
        return;
    }

    PutBody put_body(*file, file_size);
    StoreRequest request;
    request.target = url_path;
    request.headers = {"Content-Length: " + std::to_string(file_size), "Connection: keep-alive",
                       "Accept: */*", "Accept-Encoding: gzip,deflate,br",
                       "Content-Type: application/zip"};
    request.upload.size = static_cast<uint64_t>(file_size);
    request.upload.read = [&put_body](uint64_t at, char* into, std::size_t size) {
        return put_body.Read(at, into, size);
    };
    request.limits = kPutLimits;
    const Outcome outcome = Perform(endpoint, request);
    put_body.ChunkSent();
    if (!outcome.first) PrintHttpUploadProgress(100, 0.0);
    Report(callback, outcome);
}

bool HttpPutFileContentProvider(std::size_t offset, const PutChunkSink& sink,
                                const platform::RegularFile& file, int64_t file_size,
                                std::vector<char>& read_buf,
                                std::chrono::system_clock::time_point& timer_start) {
    std::this_thread::sleep_for(std::chrono::milliseconds(orsinel::build::kPutChunkPauseMs));
    int64_t remaining = file_size - static_cast<int64_t>(offset);
    if (remaining <= 0) return false;
    std::size_t chunk = std::min(read_buf.size(), static_cast<std::size_t>(remaining));
    timer_start = std::chrono::system_clock::now();
    if (!platform::ReadFileRange(file.Descriptor(), offset, read_buf.data(), chunk).complete) {
        return false;
    }
    return sink(read_buf.data(), chunk);
}

void PrintHttpPutChunkSent(std::size_t offset, int64_t file_size,
                           std::chrono::system_clock::time_point timer_start) {
    const double speed = framework::KilobytesPerSecond(
        BaseHttpClient::kPutChunkSize,
        framework::ElapsedSeconds(timer_start, std::chrono::system_clock::now()));
    // The share sent before this chunk, so the first chunk shows 0.
    const int percent =
        static_cast<int>(framework::PercentDone(offset, static_cast<uint64_t>(file_size)));
    PrintHttpUploadProgress(percent, speed);
}

void PrintHttpUploadProgress(int percent, double speed) {
    framework::ConsoleWriter::Standard().PrintHttpUploadProgress(percent, speed);
}

void HttpSplitString(const std::string& text, std::vector<std::string>& tokens,
                     const std::string& delimiters) {
    platform::SplitByAnyOf(text, tokens, delimiters);
}
