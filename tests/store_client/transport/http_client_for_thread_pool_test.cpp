#include "store_client/transport/http_client_for_thread_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/regular_file.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"

namespace {

using namespace std::chrono_literals;

struct Delivered {
    bool failed;
    std::string text;
    std::thread::id thread;
};

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override { ca.TrustInThisProcess(); }

    RequestCallback Deliver() {
        return [this](bool failed, std::string text) {
            delivered.set_value({failed, std::move(text), std::this_thread::get_id()});
        };
    }

    fake_store::TestCa ca;
    fake_store::FakeStore store{ca.ServerCert(), ca.ServerKey()};
    std::promise<Delivered> delivered;
};

TEST_F(DispatcherTest, GetReturnsAtOnceAndReportsOnAPoolThread) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    store.Route("GET", "/slow", [released](const fake_store::RecordedRequest&) {
        released.wait();
        return fake_store::Answer{200, "late"};
    });

    BaseHttpClientForThreadPool::GetInstance()->HttpGet(store.Host(), "/slow", Deliver());
    auto outcome = delivered.get_future();
    EXPECT_EQ(outcome.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    Delivered result = outcome.get();
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.text, "late");
    EXPECT_NE(result.thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, PostJsonAndPutFileRunThroughThePool) {
    store.Answer("POST", "/status", {401, ""});
    BaseHttpClientForThreadPool::GetInstance()->HttpPostJson(store.Host(), "/status", "bearer t",
                                                             R"({"success":true})", Deliver());
    Delivered post = delivered.get_future().get();
    EXPECT_TRUE(post.failed);
    EXPECT_EQ(post.text, "Unauthorized");
    EXPECT_EQ(store.RequestsTo("/status").at(0).body, R"({"success":true})");

    delivered = {};
    test_support::TempFolder dir;
    fake_store::WritePatternFile(dir.File("b.zip"), 5);
    ::testing::internal::CaptureStdout();
    BaseHttpClientForThreadPool::GetInstance()->HttpPutFile(
        platform::RegularFile::Open(dir.File("b.zip")), 5, "https://" + store.Host() + "/up/b.zip",
        Deliver());
    Delivered put = delivered.get_future().get();
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(put.failed) << put.text;
    EXPECT_EQ(store.RequestsTo("/up/b.zip").at(0).body,
              fake_store::ReadWholeFile(dir.File("b.zip")));
}

TEST(Dispatcher, ConcurrentFirstUseYieldsOneInstance) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto first = std::async(std::launch::async, [start] {
        start.wait();
        return BaseHttpClientForThreadPool::GetInstance();
    });
    auto second = std::async(std::launch::async, [start] {
        start.wait();
        return BaseHttpClientForThreadPool::GetInstance();
    });
    go.set_value();
    EXPECT_EQ(first.get(), second.get());
}

}  // namespace
