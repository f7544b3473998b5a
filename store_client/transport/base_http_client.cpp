#include "store_client/transport/base_http_client.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

#include "cli_app/inspection/file_facts.h"
#include "console_framework/console_writer.h"
#include "console_framework/progress_figures.h"
#include "orsinel/build_config.h"
#include "platform/file_system.h"

namespace {

bool ReadWholeChunk(const std::string& path, int64_t offset, char* buffer, std::size_t length) {
    platform::UniqueFd file = platform::OpenFileForReading(path);
    if (!file) return false;
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(file.Get(), buffer + done, length - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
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

void Report(const RequestCallback& callback, const std::pair<bool, std::string>& outcome) {
    if (callback) callback(outcome.first, outcome.second);
}

}  // namespace

HttpEndpoint ParseHttpEndpoint(const std::string& host_and_port) {
    HttpEndpoint endpoint;
    auto colon = host_and_port.rfind(':');
    if (colon == std::string::npos) {
        endpoint.host = host_and_port;
        return endpoint;
    }
    std::string port = host_and_port.substr(colon + 1);
    bool digits_only = !port.empty() && port.size() <= 5 &&
                       port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits_only || std::stoi(port) > 65535) return {};
    endpoint.host = host_and_port.substr(0, colon);
    endpoint.port = std::stoi(port);
    return endpoint;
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

std::pair<bool, std::string> MapHttpResult(const httplib::Result& result) {
    if (!result) return {true, httplib::to_string(result.error())};
    if (result->status == 200) return {false, result->body};
    return {true, HttpReasonPhrase(result->status)};
}

void BaseHttpClient::HttpGet(const std::string& host, std::string path,
                             const RequestCallback& callback) {
    if (!callback) return;
    HttpEndpoint endpoint = ParseHttpEndpoint(host);
    httplib::SSLClient client(endpoint.host, endpoint.port);
    Report(callback, MapHttpResult(client.Get(path.c_str())));
}

void BaseHttpClient::HttpPostJson(const std::string& host, const std::string& path,
                                  std::string authorization, std::string body,
                                  const RequestCallback& callback) {
    if (!callback) return;
    HttpEndpoint endpoint = ParseHttpEndpoint(host);
    httplib::SSLClient client(endpoint.host, endpoint.port);
    httplib::Headers headers = {{"Authorization", authorization}};
    Report(callback, MapHttpResult(client.Post(path.c_str(), headers, body, "application/json")));
}

void BaseHttpClient::HttpPutFile(const std::string& local_path, int64_t file_size,
                                 const std::string& url, const RequestCallback& callback) {
    framework::ConsoleWriter::Standard().Print("\nStart transmission :\n");

    std::string url_head;
    std::string url_path;
    HttpEndpoint endpoint;
    if (SplitPresignedUrl(url, url_head, url_path)) endpoint = ParseHttpEndpoint(url_head);
    if (endpoint.host.empty() || file_size < 0) {
        Report(callback, {true, httplib::to_string(httplib::Error::Connection)});
        return;
    }

    httplib::SSLClient client(endpoint.host, endpoint.port);
    client.set_read_timeout(20, 0);
    client.set_write_timeout(30, 0);

    std::vector<char> read_buf(kPutChunkSize);
    auto timer_start = std::chrono::system_clock::now();
    httplib::Headers headers = {{"Content-Length", std::to_string(file_size)},
                                {"Connection", "keep-alive"},
                                {"Accept", "*/*"},
                                {"Accept-Encoding", "gzip,deflate,br"}};
    auto provider = [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return HttpPutFileContentProvider(offset, sink, local_path, file_size, read_buf,
                                          timer_start);
    };
    auto outcome =
        MapHttpResult(client.Put(url_path.c_str(), headers, static_cast<std::size_t>(file_size),
                                 provider, "application/zip"));
    if (!outcome.first) PrintHttpUploadProgress(100, 0.0);
    Report(callback, outcome);
}

bool HttpPutFileContentProvider(std::size_t offset, httplib::DataSink& sink,
                                const std::string& local_path, int64_t file_size,
                                std::vector<char>& read_buf,
                                std::chrono::system_clock::time_point& timer_start) {
    std::this_thread::sleep_for(std::chrono::milliseconds(orsinel::build::kPutChunkPauseMs));
    int64_t remaining = file_size - static_cast<int64_t>(offset);
    if (remaining <= 0) return false;
    std::size_t chunk = std::min(read_buf.size(), static_cast<std::size_t>(remaining));
    timer_start = std::chrono::system_clock::now();
    if (!ReadWholeChunk(local_path, static_cast<int64_t>(offset), read_buf.data(), chunk)) {
        return false;
    }
    // A failed write is seen by the library, which ends the request as "Write".
    sink.write(read_buf.data(), chunk);
    // A shorter last chunk is counted as a full one.
    const double speed = framework::KilobytesPerSecond(
        BaseHttpClient::kPutChunkSize,
        framework::ElapsedSeconds(timer_start, std::chrono::system_clock::now()));
    // The share sent before this chunk, so the first chunk shows 0.
    const int percent =
        static_cast<int>(framework::PercentDone(offset, static_cast<uint64_t>(file_size)));
    PrintHttpUploadProgress(percent, speed);
    return true;
}

void PrintHttpUploadProgress(int percent, double speed) {
    framework::ConsoleWriter::Standard().PrintHttpUploadProgress(percent, speed);
}

void HttpSplitString(const std::string& text, std::vector<std::string>& tokens,
                     const std::string& delimiters) {
    SplitByAnyOf(text, tokens, delimiters);
}
