#include "store_client/transport/base_http_client.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>

#include "console_framework/console_writer.h"
#include "console_framework/progress_figures.h"
#include "http/exchange.h"
#include "http/host_and_port.h"
#include "orsinel/build_config.h"
#include "platform/descriptor_io.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace {

using std::chrono::seconds;
using Outcome = std::pair<bool, std::string>;

// The time limits the store client has always had: the connection timeout (300 s) becomes the
// connect limit, which covers name lookup, TCP and the TLS handshake; the write timeout (the
// longest wait to send) the silence limit until the server has acknowledged the whole request;
// the read timeout (the longest wait for the next byte of the answer) the silence limit from
// then on. Requests to the store wait 5 s each way, the pre-signed PUT 30 s for writing and 20 s
// for reading. The silence limits alone let an answer that trickles a byte every few seconds
// hold a store request for good, so it ends within a minute once it went out: its body is a few
// hundred bytes, its answer a few kilobytes.
constexpr seconds kStoreAnswerBound{60};
constexpr http::Limits kStoreRequestLimits{seconds(300), seconds(5), seconds(5), seconds(0),
                                           kStoreAnswerBound};
constexpr http::Limits kPutLimits{seconds(300), seconds(30), seconds(20)};

Outcome Failed(http::Failure failure) {
    return {true, TransportFailureName(failure)};
}

// "host" or "host:port"; a text of another form leaves the host empty, and so the request
// without a server to reach.
http::HostAndPort StoreServer(const std::string& host_and_port) {
    return http::ParseHostAndPort(host_and_port, 443).value_or(http::HostAndPort{"", 443});
}

// One exchange on a connection of its own, closed afterwards, so nothing carries over from
// one call to the next.
Outcome Perform(const http::HostAndPort& server, http::Request request) {
    request.server = server;
    request.target = EncodeRequestTarget(request.target);
    request.verbatimTarget = true;
    request.ownConnection = true;
    // A large body would be announced and the server's consent awaited; the store and the
    // upload hosts were never asked that.
    request.headerLines.push_back("Expect:");
    // Gateways in front of web APIs may refuse a request that names no client.
    request.headerLines.push_back(std::string("User-Agent: orsinel/") + orsinel::build::kVersion);
    http::Result result = http::Send(request);
    if (!result.Answered()) return Failed(*result.failure);
    if (result.response.status == 200) return {false, std::move(result.response.body)};
    return {true, HttpReasonPhrase(result.response.status)};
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

// Feeds the PUT body from one chunk buffer, a chunk at a time. A chunk's progress line follows
// once the server has acknowledged all of it, so the line never runs ahead of the link, and
// tells the time from the chunk's read to that moment.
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
        }
        return true;
    }

    void Acknowledged(uint64_t acknowledged) {
        while (!taken_.empty() && taken_.front().end <= acknowledged) {
            PrintHttpPutChunkAcknowledged(taken_.front().offset, file_size_,
                                          taken_.front().read_start);
            taken_.pop_front();
        }
    }

  private:
    struct TakenChunk {
        std::size_t offset;
        uint64_t end;
        std::chrono::system_clock::time_point read_start;
    };

    bool TakeChunk(uint64_t at) {
        chunk_length_ = 0;
        std::chrono::system_clock::time_point read_start;
        const auto stage = [this, at](const char* data, std::size_t length) {
            chunk_data_ = data;
            chunk_offset_ = at;
            chunk_length_ = length;
            return true;
        };
        if (!HttpPutFileContentProvider(static_cast<std::size_t>(at), stage, file_, file_size_,
                                        read_buf_, read_start) ||
            chunk_length_ == 0) {
            return false;
        }
        taken_.push_back({static_cast<std::size_t>(at), at + chunk_length_, read_start});
        return true;
    }

    const platform::RegularFile& file_;
    const int64_t file_size_;
    std::vector<char> read_buf_;
    const char* chunk_data_ = nullptr;
    uint64_t chunk_offset_ = 0;
    uint64_t chunk_length_ = 0;
    std::deque<TakenChunk> taken_;  // handed over, not yet acknowledged in full
};

void Report(const RequestCallback& callback, const Outcome& outcome) {
    if (callback) callback(outcome.first, outcome.second);
}

}  // namespace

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
    http::Request request;
    request.target = std::move(path);
    request.headerLines = {"Accept: */*", "Connection: close"};
    request.limits = kStoreRequestLimits;
    Report(callback, Perform(StoreServer(host), std::move(request)));
}

void BaseHttpClient::HttpPostJson(const std::string& host, const std::string& path,
                                  std::string authorization, std::string body,
                                  const RequestCallback& callback) {
    if (!callback) return;
    http::Request request;
    request.method = "POST";
    request.target = path;
    request.headerLines = {"Accept: */*", "Connection: close", "Authorization: " + authorization,
                           "Content-Type: application/json"};
    request.body = http::RequestBody::FromText(body);
    request.limits = kStoreRequestLimits;
    Report(callback, Perform(StoreServer(host), std::move(request)));
}

void BaseHttpClient::HttpPutFile(const std::shared_ptr<const platform::RegularFile>& file,
                                 int64_t file_size, const std::string& url,
                                 const RequestCallback& callback) {
    HttpPutFile(file, file_size, url, callback,
                std::chrono::milliseconds(orsinel::build::kPutChunkPauseMs));
}

void BaseHttpClient::HttpPutFile(const std::shared_ptr<const platform::RegularFile>& file,
                                 int64_t file_size, const std::string& url,
                                 const RequestCallback& callback,
                                 std::chrono::milliseconds chunk_pause) {
    framework::ConsoleWriter::Standard().Print("\nStart transmission :\n");

    std::string url_head;
    std::string url_path;
    std::optional<http::HostAndPort> server;
    if (SplitPresignedUrl(url, url_head, url_path)) server = http::ParseHostAndPort(url_head, 443);
    if (!server || file_size < 0) {
        Report(callback, Failed(http::Failure::kConnect));
        return;
    }
    if (!file) {
        Report(callback, Failed(http::Failure::kAborted));
        return;
    }

    PutBody put_body(*file, file_size);
    http::Request request;
    request.method = "PUT";
    request.target = url_path;
    request.headerLines = {"Content-Length: " + std::to_string(file_size), "Connection: keep-alive",
                           "Accept: */*", "Accept-Encoding: gzip,deflate,br",
                           "Content-Type: application/zip"};
    request.body.size = static_cast<uint64_t>(file_size);
    request.body.read = [&put_body](uint64_t at, char* into, std::size_t size) {
        return put_body.Read(at, into, size);
    };
    request.body.onSent = [&put_body](uint64_t acknowledged) {
        put_body.Acknowledged(acknowledged);
    };
    request.body.pauseEvery = kPutChunkSize;
    request.body.pause = chunk_pause;
    request.limits = kPutLimits;
    const Outcome outcome = Perform(*server, std::move(request));
    if (!outcome.first) PrintHttpUploadProgress(100, 0.0);
    Report(callback, outcome);
}

bool HttpPutFileContentProvider(std::size_t offset, const PutChunkSink& sink,
                                const platform::RegularFile& file, int64_t file_size,
                                std::vector<char>& read_buf,
                                std::chrono::system_clock::time_point& timer_start) {
    int64_t remaining = file_size - static_cast<int64_t>(offset);
    if (remaining <= 0) return false;
    std::size_t chunk = std::min(read_buf.size(), static_cast<std::size_t>(remaining));
    timer_start = std::chrono::system_clock::now();
    if (!platform::ReadFileRange(file.Descriptor(), offset, read_buf.data(), chunk).complete) {
        return false;
    }
    return sink(read_buf.data(), chunk);
}

void PrintHttpPutChunkAcknowledged(std::size_t offset, int64_t file_size,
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
