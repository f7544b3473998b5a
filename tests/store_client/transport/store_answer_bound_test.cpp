// A store answer that trickles, a byte every few seconds, never falls silent for the 5 s limit:
// every store request still ends a minute after it went out, as a failed read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "store_client/transport/base_http_client.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Ending {
    bool called = false;
    bool failed = false;
    std::string text;
    double seconds = 0;
};

TEST(StoreAnswerBound, AStoreRequestWhoseAnswerTricklesEndsAMinuteAfterItWentOut) {
    const fake_store::TestCa ca;
    ca.TrustInThisProcess();
    fake_store::FakeStore store(ca.ServerCert(), ca.ServerKey());
    fake_store::Answer trickling{200, R"({"access_token":"t"})"};
    trickling.trickle = 3s;
    store.Answer("GET", "/api/oauth/token", trickling);
    store.Answer("POST", "/api/dms/developer-content/tem-upload-info", trickling);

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
    std::thread get([&] {
        timed(endings[0], [&](RequestCallback callback) {
            BaseHttpClient().HttpGet(store.Host(), "/api/oauth/token?x=1", callback);
        });
    });
    std::thread post([&] {
        timed(endings[1], [&](RequestCallback callback) {
            BaseHttpClient().HttpPostJson(store.Host(),
                                          "/api/dms/developer-content/tem-upload-info", "bearer t",
                                          "{}", callback);
        });
    });
    get.join();
    post.join();
    for (const Ending& ending : endings) {
        EXPECT_TRUE(ending.called);
        EXPECT_TRUE(ending.failed);
        EXPECT_EQ(ending.text, "Read");
        EXPECT_GE(ending.seconds, 59);
        EXPECT_LT(ending.seconds, 75);
    }
}

}  // namespace
