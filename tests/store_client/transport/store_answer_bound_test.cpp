// A store answer that trickles, a byte every few seconds, never falls silent for the 5 s limit:
// every store request still ends a minute after it went out, as a failed read.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "store_client/transport/base_http_client.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What one request's callback delivered, plus the time its request call took; `seconds` is taken
// after that call returns, so the checks below rely on the call not returning before its answer
// has ended.
struct Ending {
    bool called = false;
    bool failed = false;
    std::string text;
    double seconds = 0;
};

TEST(StoreAnswerBound, AStoreRequestWhoseAnswerTricklesEndsAMinuteAfterItWentOut) {
    const fake_store::TestCa ca;
    ca.TrustInThisProcess();
    // Held in an optional so that it can be destroyed early when the requests hang, which ends the
    // trickling answers.
    std::optional<fake_store::FakeStore> store;
    store.emplace(ca.ServerCert(), ca.ServerKey());
    const std::string host = store->Host();
    fake_store::Answer trickling{200, R"({"access_token":"t"})"};
    // Three seconds between bytes keeps every gap under the silence limit, so only the overall
    // bound can end these requests.
    trickling.trickle = 3s;
    store->Answer("GET", "/api/oauth/token", trickling);
    // Both routes trickle, so that the bound is checked for a GET and for a JSON POST.
    store->Answer("POST", "/api/dms/developer-content/tem-upload-info", trickling);

    std::vector<Ending> endings(2);
    const auto timed = [](Ending& ending, auto request) {
        const Clock::time_point start = Clock::now();
        request([&ending](bool failed, std::string text) {
            ending.called = true;
            ending.failed = failed;
            ending.text = std::move(text);
        });
        ending.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Each request runs on its own thread so that both run at once and the test waits about one
    // minute, not two.
    auto get = std::async(std::launch::async, [&] {
        timed(endings[0], [&](const RequestCallback& callback) {
            BaseHttpClient().HttpGet(host, "/api/oauth/token?x=1", callback);
        });
    });
    auto post = std::async(std::launch::async, [&] {
        timed(endings[1], [&](const RequestCallback& callback) {
            BaseHttpClient().HttpPostJson(host, "/api/dms/developer-content/tem-upload-info",
                                          "bearer t", "{}", callback);
        });
    });
    // Both waits share one deadline, so together they take at most 90 s; when the GET misses it,
    // the POST's wait is skipped.
    const Clock::time_point deadline = Clock::now() + 90s;
    if (get.wait_until(deadline) != std::future_status::ready ||
        post.wait_until(deadline) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting for the store after 90 s";
        store.reset();  // its trickles end, and with them the requests
    }
    // get() also rethrows anything the request threads threw.
    get.get();
    post.get();
    for (const Ending& ending : endings) {
        EXPECT_TRUE(ending.called);
        EXPECT_TRUE(ending.failed);
        EXPECT_EQ(ending.text, "Read");
        // One minute with a second of slack below and fifteen above.
        EXPECT_GE(ending.seconds, 59);
        EXPECT_LT(ending.seconds, 75);
    }
}

}  // namespace
