#include "s3/pooled_executor.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include "platform/thread_signal_stack.h"

namespace {

// Parts are sent from these threads: an overflow there must still reach the crash report.
TEST(PooledExecutor, WorkersRunWithAnAlternateSignalStack) {
    s3::PooledExecutor executor(2);
    std::promise<bool> installed;
    ASSERT_TRUE(executor.Submit(
        [&] { installed.set_value(platform::ThreadSignalStack::IsInstalledOnThisThread()); }));
    EXPECT_TRUE(installed.get_future().get());
}

TEST(ThreadSignalStack, LastsAsLongAsItsOwner) {
    std::promise<std::pair<bool, bool>> seen;
    std::thread([&] {
        bool during = false;
        {
            const platform::ThreadSignalStack stack;
            during = platform::ThreadSignalStack::IsInstalledOnThisThread();
        }
        seen.set_value({during, platform::ThreadSignalStack::IsInstalledOnThisThread()});
    }).join();
    const auto [during, after] = seen.get_future().get();
    EXPECT_TRUE(during);
    EXPECT_FALSE(after);
}

}  // namespace
