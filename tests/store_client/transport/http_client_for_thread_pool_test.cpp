/*
 * Tests the thread-pool HTTP dispatcher singleton against a fake store whose test CA is trusted in
 * this process. Each fixture test passes the dispatcher a callback that fulfils a promise with the
 * failure flag, the text and the id of the thread it ran on, and then waits on that promise's
 * future. Together the tests check four things: a call returns before its answer arrives, POST and
 * PUT bodies reach the store, no more than six requests run at once, and first use starts two
 * worker threads.
 */
#include "store_client/transport/http_client_for_thread_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/regular_file.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/support/console_capture.h"

namespace {

using namespace std::chrono_literals;

// What a callback received, plus the thread it ran on, so a test can tell whether it ran on the
// test's own thread.
struct Delivered {
    bool failed;
    std::string text;
    std::thread::id thread;
};

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override { ca.TrustInThisProcess(); }

    // A promise can be set only once, so a test that sends a second request must replace
    // `delivered` first, as the POST/PUT test does; otherwise the second set_value throws.
    RequestCallback Deliver() {
        return [this](bool failed, std::string text) {
            delivered.set_value({failed, std::move(text), std::this_thread::get_id()});
        };
    }

    fake_store::TestCa ca;
    // Members are built in declaration order, so `ca` already holds the server certificate and key
    // when `store` is constructed.
    fake_store::FakeStore store{ca.ServerCert(), ca.ServerKey()};
    std::promise<Delivered> delivered;
};

TEST_F(DispatcherTest, GetReturnsAtOnceAndReportsOnAPoolThread) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler blocks until `release` is set, so the answer cannot arrive before the test
    // allows it.
    store.Route("GET", "/slow", [released](const fake_store::RecordedRequest&) {
        released.wait();
        return fake_store::Answer{200, "late"};
    });

    BaseHttpClientForThreadPool::GetInstance()->HttpGet(store.Host(), "/slow", Deliver());
    auto outcome = delivered.get_future();
    // The future is still unset after 200 ms, which shows HttpGet returned without waiting for the
    // held answer.
    EXPECT_EQ(outcome.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    Delivered result = outcome.get();
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.text, "late");
    // The callback ran on a pool thread, not on the thread that called HttpGet.
    EXPECT_NE(result.thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, PostJsonAndPutFileRunThroughThePool) {
    // An empty 401 answer is expected to come back as a failure whose text is "Unauthorized".
    store.Answer("POST", "/status", {401, ""});
    BaseHttpClientForThreadPool::GetInstance()->HttpPostJson(store.Host(), "/status", "bearer t",
                                                             R"({"success":true})", Deliver());
    Delivered post = delivered.get_future().get();
    EXPECT_TRUE(post.failed);
    EXPECT_EQ(post.text, "Unauthorized");
    EXPECT_EQ(store.RequestsTo("/status").at(0).body, R"({"success":true})");

    // The previous future has been consumed; a fresh promise lets the PUT's callback report.
    delivered = {};
    test_support::TempFolder dir;
    fake_store::WritePatternFile(dir.File("b.zip"), 5);
    Delivered put{};
    {
        // The capture swallows the PUT's progress lines. The wait stays inside its scope, so the
        // capture outlives the callback.
        console_test::ConsoleCapture quiet_progress;
        BaseHttpClientForThreadPool::GetInstance()->HttpPutFile(
            platform::RegularFile::Open(dir.File("b.zip")), 5,
            "https://" + store.Host() + "/up/b.zip", Deliver());
        put = delivered.get_future().get();
    }
    EXPECT_FALSE(put.failed) << put.text;
    EXPECT_EQ(store.RequestsTo("/up/b.zip").at(0).body,
              fake_store::ReadWholeFile(dir.File("b.zip")));
}

// Requests held by the store until released; records the workers their callbacks ran on.
struct HeldRequests {
    // Guards `arrived`, `answered` and `workers`, which store handlers and pool callbacks update
    // from different threads.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int answered = 0;
    std::set<std::thread::id> workers;
    std::promise<void> release;
    // Shared so that every held handler can wait on the same release.
    std::shared_future<void> released = release.get_future().share();

    // Returns false when the predicate still fails after 30 s, so a broken pool fails the test
    // instead of hanging it.
    template <typename Predicate>
    bool AwaitUntil(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 30s, predicate);
    }
};

TEST_F(DispatcherTest, RunsAtMostSixRequestsAtOnce) {
    constexpr int kRequests = 8;
    constexpr int kMostWorkers = 6;
    // Shared ownership keeps this state alive for the store's handler and the pool's callbacks,
    // which both capture it.
    auto held = std::make_shared<HeldRequests>();
    store.Route("GET", "/held", [held](const fake_store::RecordedRequest&) {
        {
            std::lock_guard<std::mutex> lock(held->mutex);
            ++held->arrived;
        }
        // Notifies after the lock is dropped, so a woken waiter can take the mutex at once.
        held->changed.notify_all();
        held->released.wait();
        return fake_store::Answer{200, "held"};
    });
    const auto send = [this, held] {
        BaseHttpClientForThreadPool::GetInstance()->HttpGet(
            store.Host(), "/held", [held](bool, std::string) {
                {
                    std::lock_guard<std::mutex> lock(held->mutex);
                    held->workers.insert(std::this_thread::get_id());
                    ++held->answered;
                }
                held->changed.notify_all();
            });
    };
    // Each request is sent once the previous one is held: the first two find the two workers
    // idle, each later one finds every worker busy, which grows the pool up to its limit; the
    // last two find it there and wait in the queue.
    bool grew = true;
    for (int sent = 1; sent <= kRequests; ++sent) {
        send();
        // Only the first six requests can reach the store. The seventh and eighth stay queued
        // until release, so waiting for their arrival would time out.
        if (sent <= kMostWorkers) {
            // Once one wait fails, `&&` short-circuits, so later sends skip their 30 s waits.
            grew = grew && held->AwaitUntil([&] { return held->arrived >= sent; });
        }
    }
    // The handlers are released before any assertion can return, so the held pool threads never
    // stay blocked.
    held->release.set_value();
    ASSERT_TRUE(grew) << held->arrived << " requests arrived";
    ASSERT_TRUE(held->AwaitUntil([&] { return held->answered == kRequests; }));
    // Every worker was held by its own request at once, and the queued ones took their turn.
    EXPECT_EQ(held->workers.size(), std::size_t{kMostWorkers});
}

// Linux lists one entry per thread of the process under /proc/self/task.
std::size_t ThreadsOfThisProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The threadsafe style runs the death-test body in a freshly executed child, where the singleton
// has not been created yet.
TEST(DispatcherDeathTest, StartsTwoWorkersOnFirstUse) {
    // A fresh process, in which the dispatcher does not exist yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code is the number of threads created by the first GetInstance call, and it
    // must be 2. std::_Exit skips destructors, so the live workers cannot disturb the exit.
    EXPECT_EXIT(
        {
            // A sanitizer runtime starts a helper thread of its own with the first thread.
            std::thread([] {}).join();
            const std::size_t before = ThreadsOfThisProcess();
            BaseHttpClientForThreadPool::GetInstance();
            std::_Exit(static_cast<int>(ThreadsOfThisProcess() - before));
        },
        ::testing::ExitedWithCode(2), "");
}

}  // namespace
