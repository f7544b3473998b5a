// The connect limit covers the name lookup: a name server that never answers (as one behind a
// link that is down) costs a request its connect limit, and no more, however long the system's
// resolver would go on asking. Each test has name servers of its own
// (tests/peers/shaped_link/with_name_server.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "http/exchange.h"
#include "tests/peers/shaped_link/name_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using shaped_link::NameServer;

constexpr char kNameServer[] = "127.0.0.53";

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Several requests in a row on one thread: none waits for the lookup an earlier one left.
TEST(NameLookup, ALookupNeverAnsweredEndsAtTheConnectLimit) {
    if (!shaped_link::WithOwnNameServers()) {
        return shaped_link::RunThisTestWithNameServers({kNameServer}, 120s);
    }
    const NameServer silent(kNameServer, NameServer::Answers::kNothing);
    for (int request = 1; request <= 3; ++request) {
        SCOPED_TRACE(request);
        http::Request get;
        get.tls = false;
        get.server = {"s3.unanswered.test", 9000};
        get.target = "/";
        get.limits.connect = 3s;
        const Clock::time_point start = Clock::now();
        const http::Result result = http::Send(get);
        const double seconds = SecondsSince(start);
        std::printf("request %d ended after %.2f s: %s\n", request, seconds, result.detail.c_str());
        ASSERT_FALSE(result.Answered());
        EXPECT_EQ(*result.failure, http::Failure::kConnect);
        EXPECT_EQ(result.cause, http::Cause::kDeadline);
        EXPECT_TRUE(result.linkDown);
        EXPECT_GE(seconds, 2.9);
        EXPECT_LT(seconds, 4);
    }
    EXPECT_GE(silent.Questions(), 3);
}

}  // namespace
