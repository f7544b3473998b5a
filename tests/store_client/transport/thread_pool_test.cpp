#include "store_client/transport/thread_pool.h"

#include "platform/thread_signal_stack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Holds tasks until opened; counts the tasks that reached it.
class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex);
        ++arrived;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void AwaitArrivals(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return arrived >= count; }))
            << arrived << " of " << count << " tasks arrived";
    }

  private:
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int arrived = 0;
};

// Commits a task that blocks on its own gate and waits until a worker runs it.
std::shared_ptr<Gate> CommitBusyTask(ThreadPool& pool) {
    auto gate = std::make_shared<Gate>();
    pool.Commit([gate] { gate->Pass(); });
    gate->AwaitArrivals(1);
    return gate;
}

// Waits until `count` workers are idle: a worker counts itself idle only after its task has
// returned, a moment after the task's last effect.
bool AwaitIdleWorkers(const ThreadPool& pool, int count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.IdleCount() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(ThreadPool, GrowsOnlyWhileEveryWorkerIsBusyAndStopsAtSix) {
    // Everything the tasks touch outlives the pool, which joins its workers.
    std::promise<void> done;
    Gate queued;
    ThreadPool pool(2);
    EXPECT_EQ(pool.WorkerCount(), 2u);

    pool.Commit([&done] { done.set_value(); });
    done.get_future().wait();
    ASSERT_TRUE(AwaitIdleWorkers(pool, 2));
    EXPECT_EQ(pool.WorkerCount(), 2u) << "a commit that found an idle worker started a thread";

    std::vector<std::shared_ptr<Gate>> busy;
    busy.push_back(CommitBusyTask(pool));
    busy.push_back(CommitBusyTask(pool));
    EXPECT_EQ(pool.WorkerCount(), 2u);
    for (std::size_t expected = 3; expected <= ThreadPool::kMaxThreads; ++expected) {
        busy.push_back(CommitBusyTask(pool));
        EXPECT_EQ(pool.WorkerCount(), expected);
    }
    EXPECT_EQ(pool.IdleCount(), 0);

    for (int i = 0; i < 4; ++i) pool.Commit([&queued] { queued.Pass(); });
    EXPECT_EQ(pool.WorkerCount(), ThreadPool::kMaxThreads);

    queued.Open();
    for (auto& gate : busy) gate->Open();
    queued.AwaitArrivals(4);
}

TEST(ThreadPool, QueuedTasksStartInCommitOrderUnderConcurrentCommits) {
    constexpr int kCommitters = 4;
    constexpr int kTasksEach = 200;
    std::mutex order_mutex;
    std::vector<std::pair<int, int>> started;
    Gate finished;
    ThreadPool pool(2);
    std::vector<std::shared_ptr<Gate>> busy;
    for (std::size_t i = 0; i < ThreadPool::kMaxThreads; ++i) busy.push_back(CommitBusyTask(pool));

    std::vector<std::thread> committers;
    for (int c = 0; c < kCommitters; ++c) {
        committers.emplace_back([&, c] {
            for (int n = 0; n < kTasksEach; ++n) {
                pool.Commit([&, c, n] {
                    std::lock_guard<std::mutex> lock(order_mutex);
                    started.emplace_back(c, n);
                });
            }
        });
    }
    for (auto& committer : committers) committer.join();

    // One free worker takes the queue front to back, so start order is commit order.
    pool.Commit([&finished] { finished.Pass(); });
    busy.front()->Open();
    finished.Open();
    finished.AwaitArrivals(1);

    std::lock_guard<std::mutex> lock(order_mutex);
    ASSERT_EQ(started.size(), static_cast<std::size_t>(kCommitters * kTasksEach));
    std::vector<int> next(kCommitters, 0);
    for (const auto& [committer, n] : started) {
        EXPECT_EQ(n, next[committer]) << "committer " << committer << " out of order";
        next[committer] = n + 1;
    }
    for (auto& gate : busy) gate->Open();
}

TEST(ThreadPool, TaskThatCommitsATaskDoesNotWaitForIt) {
    std::promise<std::thread::id> inner_thread;
    std::promise<std::thread::id> outer_thread;
    ThreadPool pool(2);
    auto blocker = CommitBusyTask(pool);

    pool.Commit([&] {
        std::promise<void> inner_done;
        pool.Commit([&] {
            inner_thread.set_value(std::this_thread::get_id());
            inner_done.set_value();
        });
        // Both other workers are busy (one blocked, one here), so the pool must grow.
        EXPECT_EQ(inner_done.get_future().wait_for(10s), std::future_status::ready);
        outer_thread.set_value(std::this_thread::get_id());
    });
    auto outer = outer_thread.get_future();
    ASSERT_EQ(outer.wait_for(20s), std::future_status::ready);
    EXPECT_NE(inner_thread.get_future().get(), outer.get());
    EXPECT_EQ(pool.WorkerCount(), 3u);
    blocker->Open();
}

// A stack overflow in a task must still find a stack for the crash report.
TEST(ThreadPool, WorkersRunOnThreadsWithAnAlternateSignalStack) {
    ThreadPool pool(1);
    std::promise<bool> installed;
    pool.Commit(
        [&] { installed.set_value(platform::ThreadSignalStack::IsInstalledOnThisThread()); });
    EXPECT_TRUE(installed.get_future().get());
}

}  // namespace
