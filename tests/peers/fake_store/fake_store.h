#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace fake_store {

// One request as the store received it.
struct RecordedRequest {
    std::string method;
    std::string path;       // decoded path, without the query
    std::string target;     // path and query exactly as sent
    std::string raw_query;  // after "?", undecoded; empty when there is none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Value of the first header of that name (case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
    std::size_t HeaderCount(const std::string& name) const;
};

// What a route answers. drop_connection declares a body and closes the connection before
// sending it, as a store that falls over mid-answer would. A trickle above zero declares a body
// of a megabyte and sends it a byte at a time, that far apart (the body, then blanks), until
// the client goes or the store stops.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool drop_connection = false;
    std::chrono::milliseconds trickle{0};
};

using Handler = std::function<Answer(const RecordedRequest&)>;

// Splits a raw query into its key/value pairs in order, values still percent-encoded.
std::vector<std::pair<std::string, std::string>> SplitQuery(const std::string& raw_query);
std::string PercentDecode(const std::string& text);

struct StoreAccount {
    std::string username;
    std::string password;
    std::string access_token = "fake-access-token";
    std::string token_type = "bearer";
    std::string expires_in = "43199";  // JSON text of the members, so tests can break them
    std::string userid = "1001";
};

// An HTTPS store on loopback. Every request is recorded; each route (method and decoded path)
// answers through its handler, routes without one through the defaults: the password login
// checks its query against the account (200 with the token, else 400), PUT stores the body
// and answers 200, anything else answers 404.
class FakeStore {
  public:
    // port 0 picks a free port.
    FakeStore(const std::string& cert_file, const std::string& key_file, int port = 0);
    ~FakeStore();
    FakeStore(const FakeStore&) = delete;
    FakeStore& operator=(const FakeStore&) = delete;

    int Port() const { return port; }
    // "localhost:<port>", the form of the store host setting.
    std::string Host() const;

    void Route(const std::string& method, const std::string& path, Handler handler);
    void Answer(const std::string& method, const std::string& path, fake_store::Answer answer);
    void SetAccount(StoreAccount account);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const;

    // The default login check, usable by scripted handlers too.
    fake_store::Answer AnswerLogin(const RecordedRequest& request) const;

  private:
    fake_store::Answer Dispatch(const RecordedRequest& request);

    std::unique_ptr<httplib::SSLServer> server;
    // Tells trickling answers to give up: the server's threads end only with them.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    std::thread listener;
    int port = 0;
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<RecordedRequest> requests;
    StoreAccount account;
};

// The bcrypt value the store expects as "password=" for a plain password, computed with the
// build's salt and suffix.
std::string ExpectedLoginHash(const std::string& password);

}  // namespace fake_store
