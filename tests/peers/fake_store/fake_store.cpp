/*
 * Serves a scripted HTTPS store on loopback through cpp-httplib. Every request passes through one
 * catch-all handler: it is copied into a RecordedRequest, Dispatch logs it and picks an Answer
 * from the routes or the defaults, and Send turns that Answer into a normal, trickled or dropped
 * response. The routes, the request log and the account share one mutex, since httplib's worker
 * threads read them while the test thread changes them. The shared stopping flag must be set
 * before the server is stopped, so that trickling providers give up and the worker threads can
 * end.
 */
#include "tests/peers/fake_store/fake_store.h"

#include <crypt.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "orsinel/build_config.h"

namespace fake_store {
namespace {

constexpr char kLoginPath[] = "/api/oauth/token";

// Besides letters, digits and "-._~", '@' also counts as unreserved here, so an address may carry
// its '@' unescaped.
bool IsUnreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~' || c == '@';
}

// True when every byte outside the unreserved set arrived as a well-formed percent-escape.
bool IsStrictlyEncoded(const std::string& value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (IsUnreserved(value[i])) continue;
        // An escape needs two hex digits after '%': "%4" or "%zz" fails, and so does any other
        // reserved byte sent raw, such as '+' or ' '.
        if (value[i] != '%' || i + 2 >= value.size() ||
            !std::isxdigit(static_cast<unsigned char>(value[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            return false;
        }
        i += 2;
    }
    return true;
}

std::string LowerHexMd5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // MD5 gives 16 bytes, so the result is 32 lowercase hex digits, high nibble first.
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return hex;
}

RecordedRequest Record(const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    auto question = request.target.find('?');
    // Everything after the first '?', still encoded; a target with no '?' leaves raw_query empty.
    if (question != std::string::npos) recorded.raw_query = request.target.substr(question + 1);
    for (const auto& header : request.headers) recorded.headers.push_back(header);
    recorded.body = request.body;
    return recorded;
}

constexpr std::size_t kTrickledLength = 1000000;

void Trickle(const Answer& answer, httplib::Response& response,
             const std::shared_ptr<std::atomic<bool>>& stopping) {
    response.set_content_provider(
        kTrickledLength, answer.content_type,
        [body = answer.body, pause = answer.trickle, stopping](std::size_t offset, std::size_t,
                                                               httplib::DataSink& sink) {
            // Waits out the pause in 20 ms steps, so a stopping store or a departed client ends
            // the wait within about 20 ms and not a whole pause later.
            const auto next = std::chrono::steady_clock::now() + pause;
            while (std::chrono::steady_clock::now() < next) {
                if (stopping->load() || !sink.is_writable()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Each call sends one byte at `offset`: the body first, then blanks until the declared
            // million bytes are used up.
            const char byte = offset < body.size() ? body[offset] : ' ';
            return sink.write(&byte, 1);
        });
}

void Send(const Answer& answer, httplib::Response& response,
          const std::shared_ptr<std::atomic<bool>>& stopping) {
    response.status = answer.status;
    // A trickle takes precedence over drop_connection when both are set.
    if (answer.trickle.count() > 0) {
        Trickle(answer, response, stopping);
        return;
    }
    if (!answer.drop_connection) {
        response.set_content(answer.body, answer.content_type.c_str());
        return;
    }
    // The declared length is larger than the body, and the provider refuses at once, so the
    // headers go out and the connection ends before any body byte.
    response.set_content_provider(
        answer.body.size() + 1024, answer.content_type,
        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
    }
    return {};
}

std::size_t RecordedRequest::HeaderCount(const std::string& name) const {
    // Counts repeated headers, which Header alone cannot show because it returns only the first.
    std::size_t count = 0;
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) ++count;
    }
    return count;
}

std::vector<std::pair<std::string, std::string>> SplitQuery(const std::string& raw_query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // An empty query gives no pairs. A trailing '&' gives one more empty pair: "a=1&" yields
    // ("a","1") and then ("",""), because start reaches size and the loop runs once more.
    while (start <= raw_query.size() && !raw_query.empty()) {
        std::size_t end = raw_query.find('&', start);
        if (end == std::string::npos) end = raw_query.size();
        std::string item = raw_query.substr(start, end - start);
        std::size_t equals = item.find('=');
        if (equals == std::string::npos) {
            pairs.emplace_back(item, "");
        } else {
            // The split is at the first '=' only, so "k=a=b" gives the value "a=b".
            pairs.emplace_back(item.substr(0, equals), item.substr(equals + 1));
        }
        start = end + 1;
    }
    return pairs;
}

std::string PercentDecode(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A malformed escape such as "%g1" or a '%' in the last two bytes is copied as is, not
        // rejected.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string ExpectedLoginHash(const std::string& password) {
    // The bcrypt setting is built from the build's salt, and crypt_r returns that setting followed
    // by the hash.
    std::string setting = std::string("$2a$10$") + orsinel::build::kLoginSalt;
    std::string prehash = LowerHexMd5(password) + orsinel::build::kPrehashSuffix;
    crypt_data data{};
    const char* hash = crypt_r(prehash.c_str(), setting.c_str(), &data);
    // crypt_r signals failure either with null or with a result that starts with '*'.
    if (hash == nullptr || hash[0] == '*') throw std::runtime_error("fake store: bcrypt failed");
    return hash;
}

FakeStore::FakeStore(const std::string& cert_file, const std::string& key_file, int port_wanted)
    : server(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())) {
    if (!server->is_valid()) throw std::runtime_error("fake store: unusable certificate or key");
    auto serve = [this](const httplib::Request& request, httplib::Response& response) {
        Send(Dispatch(Record(request)), response, stopping);
    };
    // The ".*" pattern sends every path of these five methods into Dispatch; other methods are not
    // registered.
    for (auto add : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
                     &httplib::Server::Delete, &httplib::Server::Patch}) {
        (server.get()->*add)(".*", serve);
    }
    // Without SO_REUSEPORT, so that a second store on the same port fails to bind instead of
    // silently sharing the connections.
    server->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port_wanted == 0) {
        // bind_to_any_port returns the chosen port, or a negative value when binding fails.
        port = server->bind_to_any_port("127.0.0.1");
    } else {
        // A fixed port may still be held by a store of another test run for a while.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool bound = false;
        // Retries every 100 ms for up to a minute; when it never binds, port stays 0 and the check
        // below throws.
        while (!(bound = server->bind_to_port("127.0.0.1", port_wanted)) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (bound) port = port_wanted;
    }
    if (port <= 0) throw std::runtime_error("fake store: cannot bind 127.0.0.1");
    listener = std::thread([this] { server->listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so a store stopped at once would never end.
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeStore::~FakeStore() {
    // Set before stop() so that trickling providers return false and their worker threads can
    // finish, which lets join() return.
    stopping->store(true);
    server->stop();
    listener.join();
}

std::string FakeStore::Host() const {
    return "localhost:" + std::to_string(port);
}

void FakeStore::Route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex);
    // A second route for the same method and path replaces the first.
    routes[{method, path}] = std::move(handler);
}

void FakeStore::Answer(const std::string& method, const std::string& path,
                       fake_store::Answer answer) {
    // Each matching request receives the same copy of the answer.
    Route(method, path, [answer](const RecordedRequest&) { return answer; });
}

void FakeStore::SetAccount(StoreAccount new_account) {
    std::lock_guard<std::mutex> lock(mutex);
    account = std::move(new_account);
}

std::vector<RecordedRequest> FakeStore::Requests() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so callers can read it while the server keeps appending.
    return requests;
}

std::vector<RecordedRequest> FakeStore::RequestsTo(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : Requests()) {
        if (request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

Answer FakeStore::Dispatch(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Logged before routing, so requests answered by the defaults show up in Requests() too.
        requests.push_back(request);
        auto found = routes.find({request.method, request.path});
        if (found != routes.end()) handler = found->second;
    }
    // The handler runs outside the lock, so it may call AnswerLogin or Requests, which take the
    // same non-recursive mutex.
    if (handler) return handler(request);
    if (request.method == "GET" && request.path == kLoginPath) return AnswerLogin(request);
    if (request.method == "PUT") return {200, "", "text/plain"};
    return {404, "{}"};
}

Answer FakeStore::AnswerLogin(const RecordedRequest& request) const {
    StoreAccount expected;
    {
        std::lock_guard<std::mutex> lock(mutex);
        expected = account;
    }
    const fake_store::Answer refused{400, R"({"error":"invalid_grant"})"};
    auto query = SplitQuery(request.raw_query);
    // The query must contain exactly these five keys in this order; an extra, missing or reordered
    // key is refused.
    if (query.size() != 5 || (query[0].first != "email" && query[0].first != "username") ||
        query[1].first != "password" || query[2].first != "client_id" ||
        query[3].first != "client_secret" || query[4].first != "grant_type") {
        return refused;
    }
    // Only the user name and the client secret must be strictly encoded; the other values are
    // compared raw, without decoding.
    if (!IsStrictlyEncoded(query[0].second) || !IsStrictlyEncoded(query[3].second)) {
        return refused;
    }
    // An account with an empty username never accepts a login.
    bool accepted =
        !expected.username.empty() && PercentDecode(query[0].second) == expected.username &&
        query[1].second == ExpectedLoginHash(expected.password) && query[2].second == "pc_client" &&
        PercentDecode(query[3].second) == orsinel::build::kClientSecret &&
        query[4].second == "password";
    if (!accepted) return refused;
    // expires_in and userid are inserted without quotes, as JSON text, so a test can put invalid
    // JSON into the answer.
    return {200, R"({"access_token":")" + expected.access_token + R"(","token_type":")" +
                     expected.token_type + R"(","expires_in":)" + expected.expires_in +
                     R"(,"userid":)" + expected.userid + "}"};
}

}  // namespace fake_store
