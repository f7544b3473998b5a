// The S3 client while no way to its server can be found for a while, as over a link whose
// packets are dropped (tests/peers/shaped_link): once a way there has been seen working,
// connections that cannot be made cost a request nothing while the outage is young, and so does a
// connection given up after a drop. Before that (a name that does not resolve, a server never
// reached), and at a server that takes no connection, they cost as any failure. The abort after a
// failure outlasts a short outage, and ends within its limit however the name lookups fail.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/peers/s3/fault_proxy.h"
#include "tests/peers/shaped_link/name_server.h"
#include "tests/peers/shaped_link/shaped_link.h"
#include "tests/s3/transfer_fixture.h"
#include "tests/support/loopback.h"

namespace s3_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using shaped_link::LinkDrop;
using shaped_link::NameServer;

// Fast: the tests are about drops, not the rate.
const shaped_link::LinkShape kFastLink{"100mbit", 0};

s3::ClientConfiguration ClientAt(const std::string& endpoint) {
    s3::ClientConfiguration configuration;
    configuration.endpointOverride = endpoint;
    configuration.connectTimeout = 500ms;
    return configuration;
}

std::unique_ptr<s3::Client> ClientOf(const s3::ClientConfiguration& configuration) {
    return std::make_unique<s3::Client>(std::make_shared<SwitchableProvider>(ValidKey()),
                                        configuration);
}

// Runs `call` on a thread of its own, whose connections none of the test's earlier calls kept.
template <typename Call>
auto OnAFreshThread(Call call) {
    return std::async(std::launch::async, call).get();
}

// Returns once a new connection to the port no longer gets through.
void WaitUntilDropped(uint16_t port) {
    const Clock::time_point deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd entry{fd, POLLOUT, 0};
        const bool through = ::poll(&entry, 1, 100) > 0;
        ::close(fd);
        if (!through) return;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("the port never dropped");
}

// Each time-out would cost five of the budget of ten: three attempts, a second and a half.
TEST(OutageTest, ConnectionsThatCannotBeMadeCostNothingOnceAWayWasSeen) {
    if (!shaped_link::OnShapedLink(kFastLink)) {
        return shaped_link::RunThisTestOnIt(kFastLink, 180s);
    }
    S3rverPeer s3;
    const struct {
        const char* name;
        bool answeredBefore;
        std::chrono::milliseconds allowance;
        bool succeeds;
        double atLeast;
        double atMost;
    } cases[] = {
        {"an outage after an answer, within the allowance", true, s3::RetryPolicy().outageAllowance,
         true, 4, 15},
        {"an outage after an answer, beyond the allowance", true, 1000ms, false, 0.5, 4},
        // A wrong address, as far as the client can tell.
        {"an outage from the start", false, s3::RetryPolicy().outageAllowance, false, 0.5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultProxy proxy(s3.Port(), [](const ProxiedRequest&) { return FaultAction::Forward(); });
        s3::ClientConfiguration configuration = ClientAt(proxy.Endpoint());
        configuration.retryPolicy.outageAllowance = c.allowance;
        const auto client = ClientOf(configuration);
        if (c.answeredBefore) {
            ASSERT_TRUE(client->CreateMultipartUpload({"builds", "k", "", "", {}}).IsSuccess());
        }
        const LinkDrop drop(0ms, 5s, LinkDrop::Kind::kPort, proxy.Port());
        WaitUntilDropped(proxy.Port());
        const Clock::time_point start = Clock::now();
        const auto outcome = OnAFreshThread([&] {
            return client->CreateMultipartUpload({"builds", "k", "", "", {}});
        });
        const double seconds = SecondsSince(start);
        std::printf("%s: %s after %.1f s\n", c.name, outcome.IsSuccess() ? "succeeded" : "failed",
                    seconds);
        EXPECT_EQ(outcome.IsSuccess(), c.succeeds);
        if (!outcome.IsSuccess()) {
            EXPECT_TRUE(outcome.GetError().IsLinkDown());
            EXPECT_TRUE(outcome.GetError().IsTimeout());
        }
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LE(seconds, c.atMost);
    }
}

// A server that takes no connection: its system acknowledges the bytes of the first one it
// queued, while no program reads them, and once its queue is full drops the handshake of every
// further one. That is a server that does not answer, not a link that is down: with the
// program's own limits, the call ends about as soon as at a server whose queue has room.
TEST(OutageTest, AServerThatTakesNoConnectionEndsLikeOneThatDoesNotAnswer) {
    const struct {
        const char* name;
        int backlog;
    } cases[] = {{"a full queue", 0}, {"a queue with room", 128}};
    std::future<std::pair<s3::Outcome<s3::CreateMultipartUploadResult>, double>> runs[2];
    int listeners[2];
    for (int i = 0; i < 2; ++i) {
        listeners[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const uint16_t port = test_support::ListenOnLoopback(listeners[i], cases[i].backlog);
        ASSERT_NE(port, 0);
        runs[i] = std::async(std::launch::async, [port] {
            s3::ClientConfiguration configuration;
            configuration.endpointOverride = "http://127.0.0.1:" + std::to_string(port);
            const auto client = ClientOf(configuration);
            const Clock::time_point start = Clock::now();
            auto outcome = client->CreateMultipartUpload({"builds", "k", "", "", {}});
            return std::make_pair(std::move(outcome), SecondsSince(start));
        });
    }
    double seconds[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto [outcome, took] = runs[i].get();
        seconds[i] = took;
        std::printf("%s: ended after %.1f s\n", cases[i].name, took);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_TRUE(outcome.GetError().IsTimeout());
        ::close(listeners[i]);
    }
    // Three silences of 10 s each at the roomy queue.
    EXPECT_GE(seconds[1], 29);
    EXPECT_LE(seconds[1], 40);
    EXPECT_LE(seconds[0], seconds[1] + 5);
}

// The abort after a failed upload, met by an outage shorter than its limit, still gets there;
// a server that is reached and says nothing ends it as soon as it always did.
TEST(OutageTest, AnAbortOutlastsAShortOutage) {
    if (!shaped_link::OnShapedLink(kFastLink)) {
        return shaped_link::RunThisTestOnIt(kFastLink, 120s);
    }
    const struct {
        const char* name;
        std::chrono::seconds outage;
        FaultAction abort;
        bool confirmed;
        double atLeast;
        double atMost;
    } cases[] = {
        {"a short outage", 8s, FaultAction::Answer(200, "Done"), true, 7.5, 15},
        {"a silent server", 0s, FaultAction::Stall(), false, 4.5, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultProxy proxy(0, [&c](const ProxiedRequest& request) {
            return request.kind == "abort" ? c.abort : FaultAction::Answer(404, "NoSuchKey");
        });
        const auto client = ClientOf(ClientAt(proxy.Endpoint()));
        // The transfer before it saw the server.
        ASSERT_FALSE(client->HeadObject({"builds", "k"}).IsSuccess());
        std::optional<LinkDrop> drop;
        if (c.outage.count() > 0) {
            drop.emplace(0ms, c.outage, LinkDrop::Kind::kPort, proxy.Port());
            WaitUntilDropped(proxy.Port());
        }
        const Clock::time_point start = Clock::now();
        const auto outcome = OnAFreshThread([&] {
            return client->AbortMultipartUpload({"builds", "k", "upload-1"});
        });
        const double seconds = SecondsSince(start);
        EXPECT_EQ(outcome.IsSuccess(), c.confirmed);
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LE(seconds, c.atMost);
        EXPECT_EQ(proxy.Requests().back().kind, "abort");
    }
}

// A server silent through a drop and after it: the connection, given up once the link is back,
// failed for want of a way there, and its retry costs nothing. Charged as a time-out, it would
// cost more than the whole budget.
TEST(OutageTest, AConnectionGivenUpAfterADropCostsNothing) {
    if (!shaped_link::OnShapedLink(kFastLink)) {
        return shaped_link::RunThisTestOnIt(kFastLink, 120s);
    }
    S3rverPeer s3;
    FaultProxy proxy(s3.Port(), [](const ProxiedRequest& request) {
        return request.attempt == 1 ? FaultAction::Stall() : FaultAction::Forward();
    });
    s3::ClientConfiguration configuration = ClientAt(proxy.Endpoint());
    configuration.retryPolicy.maxRetries = configuration.retryPolicy.timeoutRetryCost - 1;
    const auto client = ClientOf(configuration);
    const Clock::time_point start = Clock::now();
    auto call = std::async(std::launch::async, [&] {
        return client->CreateMultipartUpload({"builds", "k", "", "", {}});
    });
    while (proxy.Requests().empty() && Clock::now() < start + 10s) {
        std::this_thread::sleep_for(10ms);
    }
    std::optional<LinkDrop> drop;
    if (!proxy.Requests().empty()) {
        drop.emplace(0ms, 6s, LinkDrop::Kind::kPort, proxy.Port());
    }
    const auto outcome = call.get();
    std::printf("%s after %.1f s\n", outcome.IsSuccess() ? "succeeded" : "failed",
                SecondsSince(start));
    ASSERT_TRUE(drop) << "the request never reached the server";
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(proxy.Requests().size(), 2u);
}

constexpr char kFirstNameServer[] = "127.0.0.53";
constexpr char kSecondNameServer[] = "127.0.0.54";

// A name that does not resolve at the start of a run is no outage: no way there has been seen,
// the name or the server may be wrong, and each failure costs as any other. The call ends in
// the budget's time, after a handful of questions.
TEST(OutageTest, ANameThatDoesNotResolveFailsInTheBudgetsTime) {
    if (!shaped_link::WithOwnNameServers()) {
        return shaped_link::RunThisTestWithNameServers({kFirstNameServer}, 400s);
    }
    const struct {
        const char* name;
        NameServer::Answers answers;
        double atMost;
    } cases[] = {
        // Ten quick retries, each after its back-off.
        {"no such name", NameServer::Answers::kNoSuchName, 15},
        // Three lookups that each end at the connect limit, and cost five.
        {"a name server that never answers", NameServer::Answers::kNothing, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NameServer nameServer(kFirstNameServer, c.answers);
        s3::ClientConfiguration configuration;
        configuration.endpointOverride = "http://s3.nowhere.test:9000";
        const auto client = ClientOf(configuration);
        const Clock::time_point start = Clock::now();
        const auto outcome = client->CreateMultipartUpload({"builds", "k", "", "", {}});
        const double seconds = SecondsSince(start);
        std::printf("%s: failed after %.1f s and %d questions\n", c.name, seconds,
                    nameServer.Questions());
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_TRUE(outcome.GetError().IsLinkDown());
        EXPECT_LE(seconds, c.atMost);
        EXPECT_LE(nameServer.Questions(), 30);
    }
}

// Name servers that fall silent during the run (as behind a link that is down) leave each of
// the abort's attempts its connect limit, not the lookups' twenty seconds: it ends within its 30 s.
TEST(OutageTest, AnAbortEndsWithinItsLimitWhenTheNameServersFallSilent) {
    if (!shaped_link::WithOwnNameServers()) {
        return shaped_link::RunThisTestWithNameServers({kFirstNameServer, kSecondNameServer}, 180s);
    }
    NameServer first(kFirstNameServer, NameServer::Answers::kAddress, "127.0.0.1");
    NameServer second(kSecondNameServer, NameServer::Answers::kAddress, "127.0.0.1");
    FaultProxy proxy(0,
                     [](const ProxiedRequest&) { return FaultAction::Answer(404, "NoSuchKey"); });
    s3::ClientConfiguration configuration;
    configuration.endpointOverride = "http://s3.lookup.test:" + std::to_string(proxy.Port());
    const auto client = ClientOf(configuration);
    // The transfer before it saw the server, on a thread whose lookups are its own.
    ASSERT_FALSE(OnAFreshThread([&] { return client->HeadObject({"builds", "k"}); }).IsSuccess());
    ASSERT_EQ(proxy.Requests().size(), 1u);
    first.Answer(NameServer::Answers::kNothing);
    second.Answer(NameServer::Answers::kNothing);
    const Clock::time_point start = Clock::now();
    const auto outcome = OnAFreshThread([&] {
        return client->AbortMultipartUpload({"builds", "k", "upload-1"});
    });
    const double seconds = SecondsSince(start);
    std::printf("the abort ended after %.1f s\n", seconds);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_TRUE(outcome.GetError().IsLinkDown());
    const double limit = std::chrono::duration<double>(configuration.abortTimeLimit).count();
    EXPECT_GE(seconds, limit - 3.5);
    EXPECT_LE(seconds, limit + 2);
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

}  // namespace
}  // namespace s3_test
