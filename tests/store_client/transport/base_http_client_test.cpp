/*
 * Drives BaseHttpClient's GET, JSON POST and file PUT against loopback peers. A FakeStore answers
 * with a certificate from a per-suite test CA trusted in this process; RawTlsServer sends fixed
 * bytes; PlainTextPeer speaks no TLS. Each request reports once through a callback taking a failed
 * flag and a text, which Capture stores into an Outcome. Tests read that Outcome right after the
 * call returns, so they rely on the callback having run by then. Further tests cover the chunk
 * provider, the progress line and request-target encoding on their own.
 */
#include "store_client/transport/base_http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "http/exchange.h"
#include "platform/regular_file.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/raw_tls_server.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/store_client/transport/put_chunk_speeds.h"
#include "tests/support/console_capture.h"
#include "tests/support/loopback.h"

namespace {

using fake_store::Answer;
using fake_store::FakeStore;
using fake_store::TestCa;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The one report a request gives: called marks that it arrived, failed and text are its arguments.
struct Outcome {
    bool called = false;
    bool failed = false;
    std::string text;
};

// The lambda holds a reference, so outcome must outlive the request; a second call is reported as
// a test failure.
RequestCallback Capture(Outcome& outcome) {
    return [&outcome](bool failed, std::string text) {
        EXPECT_FALSE(outcome.called) << "callback called twice";
        outcome = {true, failed, std::move(text)};
    };
}

// A loopback port that nothing listens on.
int ClosedPort() {
    // Binding to port 0 of a zeroed address lets the kernel pick a free port, getsockname reads it
    // back, and closing the socket leaves that port with no listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A loopback listener that answers every connection with plain text, no TLS, and closes it.
class PlainTextPeer {
  public:
    // Members start in declaration order, and fd_ is declared before port_, so the socket exists
    // when ListenOnLoopback receives it; reordering the fields would pass an unset descriptor.
    explicit PlainTextPeer(std::string text)
        : text_(std::move(text)), port_(test_support::ListenOnLoopback(fd_)) {
        thread_ = std::thread([this] {
            // The loop ends only when accept fails, which the destructor causes with shutdown
            // before it joins.
            for (int connection; (connection = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                (void)!::write(connection, text_.data(), text_.size());
                ::close(connection);
            }
        });
    }
    ~PlainTextPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string Host() const { return "localhost:" + std::to_string(port_); }

  private:
    std::string text_;
    int fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int port_ = 0;
    std::thread thread_;
};

// The CA lives for the whole suite and each test gets a fresh FakeStore and temporary folder;
// store is built from ca, so SetUpTestSuite must have run before any fixture is constructed.
class HttpsClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca = new TestCa();
        ca->TrustInThisProcess();
    }
    static void TearDownTestSuite() {
        delete ca;
        ca = nullptr;
    }

    Outcome Get(const std::string& path) {
        Outcome outcome;
        BaseHttpClient().HttpGet(store.Host(), path, Capture(outcome));
        return outcome;
    }

    // A PUT of the file at `file`, opened now.
    Outcome Put(const std::string& file, int64_t size, const std::string& url) {
        // The path is opened at this call, so a missing file or a folder reaches HttpPutFile as
        // whatever Open gives for it.
        return Put(platform::RegularFile::Open(file), size, url);
    }
    Outcome Put(const std::shared_ptr<const platform::RegularFile>& file, int64_t size,
                const std::string& url) {
        Outcome outcome;
        BaseHttpClient().HttpPutFile(file, size, url, Capture(outcome));
        return outcome;
    }

    std::string PutUrl(const std::string& path) const { return "https://" + store.Host() + path; }

    static TestCa* ca;
    FakeStore store{ca->ServerCert(), ca->ServerKey()};
    test_support::TempFolder dir;
};

TestCa* HttpsClientTest::ca = nullptr;

struct StatusCase {
    int status;
    std::string body;
    bool failed;
    std::string text;
};

// Only 200 counts as success and passes the body through; every other status, including 201 and
// 204, fails with its reason phrase and drops the body, and the unlisted 599 falls back to
// "Internal Server Error".
TEST_F(HttpsClientTest, MapsEveryStatusToFailedFlagAndText) {
    const std::vector<StatusCase> cases = {
        {200, "", false, ""},
        {200, R"({"a":1})", false, R"({"a":1})"},
        {400, "ignored", true, "Bad Request"},
        {401, "ignored", true, "Unauthorized"},
        {500, "ignored", true, "Internal Server Error"},
        {503, "", true, "Service Unavailable"},
        {599, "", true, "Internal Server Error"},
        {201, "created", true, "Created"},
        {204, "", true, "No Content"},
    };
    for (const auto& c : cases) {
        store.Answer("GET", "/status", {c.status, c.body});
        Outcome outcome = Get("/status");
        EXPECT_TRUE(outcome.called) << c.status;
        EXPECT_EQ(outcome.failed, c.failed) << c.status;
        EXPECT_EQ(outcome.text, c.text) << c.status;
    }
}

TEST_F(HttpsClientTest, GetSendsThePathWithItsQueryUnchangedAndNamesTheClient) {
    store.Answer("GET", "/api/oauth/token", {200, "ok"});
    // The already-escaped "%26" and the "$" characters must reach the server byte for byte.
    Outcome outcome = Get("/api/oauth/token?username=a%26b&password=$2a$10$x./y");
    EXPECT_FALSE(outcome.failed);
    auto requests = store.RequestsTo("/api/oauth/token");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw_query, "username=a%26b&password=$2a$10$x./y");
    EXPECT_EQ(requests[0].Header("User-Agent"), "orsinel/1.3.2");
}

// A body past curl's own threshold must not make it announce "Expect: 100-continue".
TEST_F(HttpsClientTest, PostJsonCarriesAuthorizationAndBody) {
    store.Answer("POST", "/api/dms/developer-content/get-upload-url", {200, R"({"data":{}})"});
    // A body of more than two million bytes, far past the size at which curl would send the Expect
    // header on its own.
    const std::string large = "{\"files\":\"" + std::string(2 * 1024 * 1024, 'f') + "\"}";
    for (const std::string& body : {std::string(R"({"channel":"production"})"), large}) {
        Outcome outcome;
        BaseHttpClient().HttpPostJson(store.Host(), "/api/dms/developer-content/get-upload-url",
                                      "bearer tok", body, Capture(outcome));
        EXPECT_FALSE(outcome.failed) << outcome.text;
        EXPECT_EQ(outcome.text, R"({"data":{}})");
    }
    auto requests = store.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.Header("Authorization"), "bearer tok");
        EXPECT_EQ(request.Header("Content-Type"), "application/json");
        EXPECT_EQ(request.Header("Accept"), "*/*");
        EXPECT_EQ(request.Header("Connection"), "close");
        EXPECT_EQ(request.HeaderCount("Expect"), 0u);
        EXPECT_EQ(request.Header("User-Agent"), "orsinel/1.3.2");
        EXPECT_EQ(request.HeaderCount("User-Agent"), 1u);
    }
    EXPECT_EQ(requests[0].body, R"({"channel":"production"})");
    // EXPECT_TRUE keeps a failure from printing the two-megabyte body; the same pattern recurs
    // below for file contents.
    EXPECT_TRUE(requests[1].body == large);
}

// The token comes from the store's login answer: a line break in it must not become a header
// line or a request of its own.
TEST_F(HttpsClientTest, AHeaderValueWithALineBreakSendsNothing) {
    // The third value is nine bytes with a NUL after "bearer "; each value must fail as "Unknown"
    // before anything goes out.
    const std::string injections[] = {"bearer tok\r\nX-Injected: 1", "bearer tok\nGET / HTTP/1.1",
                                      std::string("bearer \0x", 9)};
    for (const std::string& authorization : injections) {
        Outcome outcome;
        BaseHttpClient().HttpPostJson(store.Host(), "/p", authorization, "{}", Capture(outcome));
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.text, "Unknown");
    }
    EXPECT_TRUE(store.Requests().empty());
}

TEST_F(HttpsClientTest, RequestsWithoutCallbackSendNothing) {
    // Without a callback neither GET nor POST sends anything.
    BaseHttpClient().HttpGet(store.Host(), "/x", nullptr);
    BaseHttpClient().HttpPostJson(store.Host(), "/x", "bearer t", "{}", nullptr);
    EXPECT_TRUE(store.Requests().empty());
}

TEST_F(HttpsClientTest, TransportFailuresReportTheErrorName) {
    FakeStore other_host(ca->OtherHostCert(), ca->OtherHostKey());
    FakeStore untrusted(ca->RogueCert(), ca->RogueKey());
    PlainTextPeer plain("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    struct Case {
        std::string host;
        std::string text;
    };
    // Both host spellings of a closed port fail to connect. A certificate for another name, one
    // from an untrusted CA, and that CA reached by bare IP all fail verification. A peer without
    // TLS fails the TLS connection, and a host containing a space fails as "Unknown".
    const std::vector<Case> cases = {
        {"localhost:" + std::to_string(ClosedPort()), "Connection"},
        {"127.0.0.1:" + std::to_string(ClosedPort()), "Connection"},
        {other_host.Host(), "SSLServerVerification"},
        {untrusted.Host(), "SSLServerVerification"},
        {"127.0.0.1:" + std::to_string(untrusted.Port()), "SSLServerVerification"},
        {plain.Host(), "SSLConnection"},
        {"no host:1", "Unknown"},
    };
    for (const auto& c : cases) {
        Outcome get;
        BaseHttpClient().HttpGet(c.host, "/api/oauth/token?x=1", Capture(get));
        EXPECT_TRUE(get.failed) << c.host;
        EXPECT_EQ(get.text, c.text) << c.host;
        Outcome post;
        BaseHttpClient().HttpPostJson(c.host, "/p", "bearer t", "{}", Capture(post));
        EXPECT_TRUE(post.failed) << c.host;
        EXPECT_EQ(post.text, c.text) << c.host;
    }
    // Verification fails during the handshake, so neither server may record a request.
    EXPECT_TRUE(other_host.Requests().empty());
    EXPECT_TRUE(untrusted.Requests().empty());
}

TEST_F(HttpsClientTest, AnswerDroppedMidBodyIsAReadFailure) {
    // The header promises a body but the connection drops after a partial JSON value.
    Answer dropped{200, "{\"access_token\":"};
    dropped.drop_connection = true;
    store.Answer("GET", "/drop", dropped);
    Outcome outcome = Get("/drop");
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.text, "Read");
}

// Pads start with 'x' up to length, then adds CRLF: length 20 with the 13-character "HTTP/1.1 200
// " gives 7 'x' and 22 bytes in all; length must be at least start.size().
std::string StatusLine(std::size_t length, const std::string& start) {
    return start + std::string(length - start.size(), 'x') + "\r\n";
}

// Whatever a server sends back, however long its lines, ends as an outcome and never takes
// the process down; what is kept of an answer stays bounded.
TEST_F(HttpsClientTest, OverlongOrMalformedAnswersEndAsFailures) {
    const std::string body = "Content-Length: 2\r\n\r\n{}";
    std::string many_headers;
    // Each line adds 10 + 1000 + 2 = 1012 bytes, and the loop stops once the headers alone exceed
    // http::kMaxAnswerSize.
    while (many_headers.size() <= http::kMaxAnswerSize) {
        many_headers += "X-Filler: " + std::string(1000, 'h') + "\r\n";
    }
    struct Case {
        std::string name;
        std::string answer;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"long malformed status line", StatusLine(100000, "HTTP/1.1 ") + body, "Read"},
        {"long status line", StatusLine(100000, "HTTP/1.1 200 ") + body, "Read"},
        {"huge status line", StatusLine(1000000, "HTTP/1.1 200 ") + body, "Read"},
        {"long header line",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(100000, 'h') + "\r\n" + body, "Read"},
        {"endless headers", "HTTP/1.1 200 OK\r\n" + many_headers + body, "Read"},
        {"body beyond the bound",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(http::kMaxAnswerSize + 1) +
             "\r\n\r\n" + std::string(http::kMaxAnswerSize + 1, 'b'),
         "Read"},
        {"no HTTP at all", std::string(100000, '\n'), "Read"},
    };
    for (const auto& c : cases) {
        // A new server per case sends c.answer verbatim to whatever connects.
        fake_store::RawTlsServer server(ca->ServerCert(), ca->ServerKey(), c.answer);
        Outcome get;
        BaseHttpClient().HttpGet(server.Host(), "/api/oauth/token?x=1", Capture(get));
        EXPECT_TRUE(get.called) << c.name;
        EXPECT_TRUE(get.failed) << c.name;
        EXPECT_EQ(get.text, c.text) << c.name;
    }
}

// A redirect is an answer like any other: its target is never asked.
TEST_F(HttpsClientTest, RedirectsAreNotFollowed) {
    store.Answer("GET", "/elsewhere", {200, "followed"});
    // The redirect points at the store, whose request log must stay empty; the 302 itself ends as
    // a failure named "Found".
    fake_store::RawTlsServer server(ca->ServerCert(), ca->ServerKey(),
                                    "HTTP/1.1 302 Found\r\nLocation: https://" + store.Host() +
                                        "/elsewhere\r\nContent-Length: 0\r\n\r\n");
    Outcome get;
    BaseHttpClient().HttpGet(server.Host(), "/x", Capture(get));
    EXPECT_TRUE(get.failed);
    EXPECT_EQ(get.text, "Found");
    EXPECT_TRUE(store.Requests().empty());
}

// The read timeout of a store request: a server that accepts and never answers.
TEST_F(HttpsClientTest, ASilentServerEndsAsAReadFailure) {
    // An empty answer means the server accepts and then stays silent; the client must give up on
    // its own within 30 seconds.
    fake_store::RawTlsServer silent(ca->ServerCert(), ca->ServerKey(), "");
    const auto start = std::chrono::steady_clock::now();
    Outcome get;
    BaseHttpClient().HttpGet(silent.Host(), "/x", Capture(get));
    EXPECT_TRUE(get.failed);
    EXPECT_EQ(get.text, "Read");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpsClientTest, PutSendsTheWholeFileWithTheFixedHeaders) {
    // Sizes are empty, small, one byte past a 4,000,000-byte chunk, and exactly two chunks,
    // matching the splits the provider test expects.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1000}, std::size_t{4000001}, std::size_t{8000000}}) {
        std::string file = dir.File("build-" + std::to_string(size) + ".zip");
        fake_store::WritePatternFile(file, size);
        console_test::ConsoleCapture capture;
        std::string path = "/bucket/build-" + std::to_string(size) + ".zip";
        Outcome outcome = Put(file, static_cast<int64_t>(size), PutUrl(path + "?sig=1"));
        std::string printed = capture.Text();
        EXPECT_FALSE(outcome.failed) << size << " " << outcome.text;
        // Even the empty file prints the start line and a final 100% line with speed 0.00.
        EXPECT_THAT(printed, HasSubstr("\nStart transmission :\n"));
        EXPECT_THAT(printed, HasSubstr("100%, speed: 0.00 kB/s\n"));

        auto requests = store.RequestsTo(path);
        ASSERT_EQ(requests.size(), 1u) << size;
        const auto& put = requests[0];
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.target, path + "?sig=1");
        EXPECT_EQ(put.Header("Content-Length"), std::to_string(size));
        EXPECT_EQ(put.HeaderCount("Content-Length"), 1u);
        EXPECT_EQ(put.Header("Content-Type"), "application/zip");
        EXPECT_EQ(put.Header("Connection"), "keep-alive");
        EXPECT_EQ(put.Header("Accept"), "*/*");
        EXPECT_EQ(put.Header("Accept-Encoding"), "gzip,deflate,br");
        EXPECT_EQ(put.Header("Authorization"), "");
        EXPECT_EQ(put.HeaderCount("Expect"), 0u) << size;
        EXPECT_EQ(put.Header("User-Agent"), "orsinel/1.3.2") << size;
        EXPECT_EQ(put.HeaderCount("User-Agent"), 1u) << size;
        EXPECT_EQ(put.HeaderCount("Transfer-Encoding"), 0u) << size;
        EXPECT_TRUE(put.body == fake_store::ReadWholeFile(file)) << size;
    }
}

TEST_F(HttpsClientTest, PutProgressShowsTheShareSentBeforeEachChunk) {
    std::string file = dir.File("three-chunks.zip");
    // 12,000,000 bytes make three 4,000,000-byte chunks.
    fake_store::WritePatternFile(file, 12000000);
    console_test::ConsoleCapture capture;
    Outcome outcome = Put(file, 12000000, PutUrl("/three.zip"));
    std::string printed = capture.Text();
    ASSERT_FALSE(outcome.failed) << outcome.text;

    std::vector<std::string> percents;
    // Each progress line has "] " just before its percent. Taking three characters gives " 0%",
    // "33%", "66%" and "100", since the percent is padded to two columns. 8,000,000 of 12,000,000
    // is 66.67%, shown as 66, so the share is cut off, not rounded.
    for (std::size_t at = printed.find("] "); at != std::string::npos;
         at = printed.find("] ", at + 1)) {
        percents.push_back(printed.substr(at + 2, 3));
    }
    EXPECT_THAT(percents, ElementsAre(" 0%", "33%", "66%", "100"));
    EXPECT_EQ(printed.back(), '\n');
}

// A chunk's line tells the time from its read until the server acknowledged its last byte: the
// pause before the next chunk counts for none. With the full pause of two seconds, a chunk that
// takes far less on loopback shows more than 3906.25 kB/s, a full chunk in one second.
TEST_F(HttpsClientTest, PutChunkSpeedLeavesOutThePauseBeforeTheNextChunk) {
    // 3906.25 kB/s is 4,000,000 bytes over 1024 per second; the last argument sets the two-second
    // pause between chunks.
    constexpr std::size_t kSize = 2 * BaseHttpClient::kPutChunkSize;
    const std::string file = dir.File("two-chunks.zip");
    fake_store::WritePatternFile(file, kSize);
    console_test::ConsoleCapture capture;
    Outcome outcome;
    BaseHttpClient().HttpPutFile(platform::RegularFile::Open(file), kSize, PutUrl("/two.zip"),
                                 Capture(outcome), std::chrono::seconds(2));
    ASSERT_FALSE(outcome.failed) << outcome.text;
    const std::vector<double> speeds = put_test::ChunkSpeeds(capture.Text());
    ASSERT_EQ(speeds.size(), 2u);
    for (const double speed : speeds) {
        EXPECT_GE(speed, 3906.25);
    }
}

TEST_F(HttpsClientTest, PutPathCollapsesEmptySegments) {
    std::string file = dir.File("small.zip");
    fake_store::WritePatternFile(file, 10);
    console_test::ConsoleCapture capture;
    // Extra slashes after the scheme and empty or trailing segments are dropped, so "//a///b//"
    // goes out as "/a/b".
    Outcome outcome = Put(file, 10, "https:///" + store.Host() + "//a///b//");
    EXPECT_FALSE(outcome.failed) << outcome.text;
    auto requests = store.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/a/b");
}

TEST_F(HttpsClientTest, PutFailureLeavesTheProgressLineOpen) {
    std::string file = dir.File("refused.zip");
    fake_store::WritePatternFile(file, 100);
    // The store refuses the PUT with 403, which must surface as "Forbidden" with the progress line
    // left without 100% or a final newline.
    store.Answer("PUT", "/refused.zip", {403, "<Error/>"});
    console_test::ConsoleCapture capture;
    Outcome outcome = Put(file, 100, PutUrl("/refused.zip"));
    std::string printed = capture.Text();
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.text, "Forbidden");
    EXPECT_THAT(printed, ::testing::Not(HasSubstr("100%")));
    EXPECT_NE(printed.back(), '\n');
}

// A file that is shorter than announced (shrunk or deleted during the transfer) must not be
// padded with bytes that were never read, and the transfer must end.
TEST_F(HttpsClientTest, PutOfAFileShorterThanAnnouncedFails) {
    std::string file = dir.File("shrunk.zip");
    fake_store::WritePatternFile(file, 4000000 + 10);
    struct Case {
        std::string path;
        int64_t announced;
    };
    // The file holds 4,000,010 bytes. Announcing 4,000,500 leaves the second chunk 490 bytes
    // short, announcing 8,000,000 leaves it 3,999,990 short, and a missing path or a folder gives
    // nothing to read; each must end as "Canceled".
    const std::vector<Case> cases = {
        {file, 4000000 + 500},  // the last chunk is short
        {file, 4000000 * 2},    // the second chunk is missing
        {dir.File("gone.zip"), 1000},
        {dir.Path(), 1000},  // a folder reads as no file
    };
    for (const auto& c : cases) {
        console_test::ConsoleCapture capture;
        Outcome outcome = Put(c.path, c.announced, PutUrl("/shrunk.zip"));
        EXPECT_TRUE(outcome.failed) << c.announced;
        EXPECT_EQ(outcome.text, "Canceled") << c.announced;
    }
    for (const auto& request : store.Requests()) {
        // No request body may have the announced 4,000,500 bytes, which only padding could
        // produce.
        EXPECT_NE(request.body.size(), 4000000u + 500u) << "padded body was accepted";
    }
}

// The PUT reads the file it was given, never its path again: whatever happens to the path
// after the open, the stated bytes of the opened file go, and only those.
TEST_F(HttpsClientTest, PutSendsTheStatedBytesOfTheOpenFileWhateverThePathBecomes) {
    // 4,000,777 bytes span two chunks, so the second read happens well after the path has changed.
    constexpr std::size_t kSize = 4000000 + 777;
    const struct {
        const char* name;
        std::function<void(const std::string& path)> change;
    } cases[] = {
        {"appended",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << std::string(5000000, 'a');
         }},
        {"replaced by rename",
         [this](const std::string& path) {
             const std::string other = dir.File("other.zip");
             std::ofstream(other, std::ios::binary) << std::string(kSize, 'r');
             std::filesystem::rename(other, path);
         }},
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); }},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("build.zip");
        fake_store::WritePatternFile(path, kSize);
        const std::string original = fake_store::ReadWholeFile(path);
        const auto file = platform::RegularFile::Open(path);
        ASSERT_TRUE(file) << c.name;
        // The change comes after Open and before the PUT, so only the opened file can supply the
        // original bytes.
        c.change(path);
        const std::string target = std::string("/") + c.name;
        console_test::ConsoleCapture capture;
        const Outcome outcome = Put(file, static_cast<int64_t>(kSize), PutUrl(target));
        EXPECT_FALSE(outcome.failed) << c.name << " " << outcome.text;
        const auto puts = store.RequestsTo(target);
        ASSERT_EQ(puts.size(), 1u) << c.name;
        EXPECT_TRUE(puts[0].body == original) << c.name;
    }
}

TEST_F(HttpsClientTest, PutWithoutHostOrCallbackFailsOrRunsSafely) {
    std::string file = dir.File("nohost.zip");
    fake_store::WritePatternFile(file, 10);
    // None of these URLs names a host, and each must fail as "Connection".
    for (const std::string url : {"", "https:", "///", "https://"}) {
        console_test::ConsoleCapture capture;
        Outcome outcome = Put(file, 10, url);
        EXPECT_TRUE(outcome.failed) << url;
        EXPECT_EQ(outcome.text, "Connection") << url;
    }
    console_test::ConsoleCapture capture;
    // Unlike GET and POST, a PUT without a callback still sends its request.
    BaseHttpClient().HttpPutFile(platform::RegularFile::Open(file), 10, PutUrl("/no-callback.zip"),
                                 nullptr);
    EXPECT_EQ(store.RequestsTo("/no-callback.zip").size(), 1u);
}

// Calls HttpPutFileContentProvider directly, each time at the offset already sent, and records the
// length of every chunk handed to the sink; the sink returns true to accept each chunk.
TEST(HttpPutChunks, ProviderReadsFixedSizeChunksAtTheirOffsets) {
    test_support::TempFolder dir;
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks;
    };
    const std::vector<Case> cases = {
        {1000, {1000}},
        {4000000, {4000000}},
        {4000001, {4000000, 1}},
        {8000000, {4000000, 4000000}},
    };
    for (const auto& c : cases) {
        std::string file = dir.File("f" + std::to_string(c.size));
        fake_store::WritePatternFile(file, c.size);
        std::string sent;
        std::vector<std::size_t> chunks;
        PutChunkSink sink = [&](const char* data, std::size_t length) {
            sent.append(data, length);
            chunks.push_back(length);
            return true;
        };
        std::vector<char> read_buf(BaseHttpClient::kPutChunkSize);
        auto timer_start = std::chrono::system_clock::now();
        const auto opened = platform::RegularFile::Open(file);
        ASSERT_TRUE(opened);
        // Keeps any progress output the provider prints off the test's console.
        console_test::ConsoleCapture capture;
        while (sent.size() < c.size) {
            ASSERT_TRUE(HttpPutFileContentProvider(
                sent.size(), sink, *opened, static_cast<int64_t>(c.size), read_buf, timer_start));
        }
        EXPECT_EQ(chunks, c.chunks) << c.size;
        EXPECT_TRUE(sent == fake_store::ReadWholeFile(file)) << c.size;
    }
}

// The bar has 20 two-column cells of 5% each. A remainder of 1 to 4 percent draws one narrower
// block glyph plus a space: 41% is 8 full cells, a remainder-1 glyph and 11 empty cells. The head
// blanks 87 columns before redrawing after a carriage return. A non-finite or negative speed
// prints 0.00, and only 100% ends the line.
TEST(HttpUploadProgress, DrawsTwentyCellsAndTheFigures) {
    const std::string full = "\u2588\u2588";
    const std::string empty = "  ";
    auto repeat = [](const std::string& cell, int count) {
        std::string cells;
        for (int i = 0; i < count; ++i) cells += cell;
        return cells;
    };
    const std::string head = "\r" + std::string(87, ' ') + "\rUpload progress: [";
    struct Case {
        int percent;
        double speed;
        std::string expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {0, 3906.25, head + repeat(empty, 20) + "]  0%, speed: 3906.25 kB/s"},
        {3, 1.5, head + "\u258C " + repeat(empty, 19) + "]  3%, speed: 1.50 kB/s"},
        {7, 0, head + full + "\u258E " + repeat(empty, 18) + "]  7%, speed: 0.00 kB/s"},
        {41, 2, head + repeat(full, 8) + "\u258F " + repeat(empty, 11) + "] 41%, speed: 2.00 kB/s"},
        {64, nan,
         head + repeat(full, 12) + "\u258B " + repeat(empty, 7) + "] 64%, speed: 0.00 kB/s"},
        {66, inf,
         head + repeat(full, 13) + "\u258F " + repeat(empty, 6) + "] 66%, speed: 0.00 kB/s"},
        {100, -inf, head + repeat(full, 20) + "] 100%, speed: 0.00 kB/s\n"},
    };
    console_test::ConsoleCapture capture;
    for (const auto& c : cases) {
        capture.Writer().PrintHttpUploadProgress(c.percent, c.speed);
        EXPECT_EQ(capture.Take(), c.expected) << c.percent;
    }
}

// Request-target encoding: characters such as "$", "@", "\"", "<", "#", "%" and brackets pass as
// they are, so "%41" stays and is not encoded twice. Space, "+", "'", "," and ";" are escaped, as
// are control and non-ASCII bytes in upper-case hex. A CR LF therefore cannot end the request
// line.
TEST(RequestTarget, EncodesOnlyWhatCannotStandOnTheRequestLine) {
    struct Case {
        std::string target;
        std::string wire;
    };
    const std::vector<Case> cases = {
        {"/api/oauth/token?username=a@b.c&password=$2a$10$x./y",
         "/api/oauth/token?username=a@b.c&password=$2a$10$x./y"},
        {"/t?u=a b+c", "/t?u=a%20b%2Bc"},
        {"/t?u=x'y,z;w", "/t?u=x%27y%2Cz%3Bw"},
        {"/t?u=\"<>#%41[]{}|\\^`~", "/t?u=\"<>#%41[]{}|\\^`~"},
        {"/t?u=\r\nX-Injected: 1", "/t?u=%0D%0AX-Injected:%201"},
        {"/t?u=\t\x01\x7f", "/t?u=%09%01%7F"},
        {"/t?u=\xc3\xa9\xff", "/t?u=%C3%A9%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeRequestTarget(c.target), c.wire) << c.target;
}

}  // namespace
