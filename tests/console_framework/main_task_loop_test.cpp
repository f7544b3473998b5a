#include "console_framework/main_task_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Far below the loop's 3-second timer tick, far above any scheduling hiccup.
constexpr auto kPromptly = std::chrono::milliseconds(1000);

// One-shot event; shared so that a task may outlive the test's wait.
class Signal {
  public:
    void Set() {
        std::lock_guard<std::mutex> lock(mutex);
        set = true;
        cv.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [this] { return set; });
    }

  private:
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
};

// The process-wide loop, constructed and run on its own thread. Run never returns, so the thread
// is left detached and the process ends it; it shares this state so that exit cannot pull the
// state from under a task that is still running.
struct RunningLoop {
    static RunningLoop& Get() {
        static const std::shared_ptr<RunningLoop> running = Start();
        return *running;
    }

    // Posts from this (non-loop) thread and waits until the task has run.
    bool RunAndWait(std::function<void()> task) {
        auto done = std::make_shared<Signal>();
        loop->Post([task, done] {
            task();
            done->Set();
        });
        return done->WaitFor(std::chrono::seconds(10));
    }

    MainTaskLoop* loop = nullptr;
    Clock::time_point run_started_at;
    Clock::time_point early_task_ran_at;
    Signal early_task_done;
    Signal started;

  private:
    static std::shared_ptr<RunningLoop> Start() {
        auto state = std::make_shared<RunningLoop>();
        std::thread([state] {
            MainTaskLoop main_loop;
            // Posted on the loop thread before Run: nothing wakes the loop for it.
            main_loop.Post([state] {
                state->early_task_ran_at = Clock::now();
                state->early_task_done.Set();
            });
            state->loop = &main_loop;
            state->run_started_at = Clock::now();
            state->started.Set();
            main_loop.Run();
        }).detach();
        state->started.WaitFor(std::chrono::seconds(10));
        return state;
    }
};

class MainTaskLoopTest : public ::testing::Test {
  protected:
    // The running loop must be the first loop of the process: it alone is the instance.
    void SetUp() override { running = &RunningLoop::Get(); }

    // Lets the loop finish its batch and go back to sleep on the poller.
    void LetLoopFallAsleep() {
        ASSERT_TRUE(running->RunAndWait([] {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    RunningLoop* running = nullptr;
};

TEST_F(MainTaskLoopTest, TaskPostedBeforeRunRunsInFirstPass) {
    ASSERT_TRUE(running->early_task_done.WaitFor(std::chrono::seconds(10)));
    EXPECT_LT(running->early_task_ran_at - running->run_started_at, kPromptly);
    EXPECT_EQ(MainTaskLoop::Instance(), running->loop);
}

TEST_F(MainTaskLoopTest, PostFromAnotherThreadWakesSleepingLoopAtOnce) {
    // Several rounds, so that a timer tick cannot hide a missing wake-up.
    for (int round = 0; round < 4; ++round) {
        LetLoopFallAsleep();
        auto ran = std::make_shared<Signal>();
        const auto posted_at = Clock::now();
        running->loop->Post([ran] { ran->Set(); });
        ASSERT_TRUE(ran->WaitFor(std::chrono::seconds(10)));
        EXPECT_LT(Clock::now() - posted_at, kPromptly) << "round " << round;
    }
}

TEST_F(MainTaskLoopTest, TasksRunOnLoopThreadInPostingOrderOfEachProducer) {
    constexpr int kProducers = 6;
    constexpr int kTasksEach = 500;
    // Touched only by tasks, i.e. only on the loop thread.
    auto seen = std::make_shared<std::vector<std::vector<int>>>(kProducers);
    auto off_loop = std::make_shared<std::atomic<int>>(0);

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kTasksEach; ++i) {
                running->loop->Post([seen, off_loop, p, i] {
                    if (!MainTaskLoop::Instance()->IsLoopThread()) ++*off_loop;
                    (*seen)[p].push_back(i);
                });
            }
        });
    }
    for (std::thread& producer : producers) producer.join();

    std::vector<std::vector<int>> result;
    ASSERT_TRUE(running->RunAndWait([&] { result = *seen; }));
    EXPECT_EQ(off_loop->load(), 0);
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(result[p].size(), static_cast<size_t>(kTasksEach)) << "producer " << p;
        for (int i = 0; i < kTasksEach; ++i) ASSERT_EQ(result[p][i], i) << "producer " << p;
    }
}

TEST_F(MainTaskLoopTest, TaskPostedByTaskRunsPromptlyAfterTheBatch) {
    auto order = std::make_shared<std::vector<std::string>>();
    auto done = std::make_shared<Signal>();
    MainTaskLoop& loop = *running->loop;
    const auto started_at = Clock::now();
    ASSERT_TRUE(running->RunAndWait([&loop, order, done] {
        // Both land in the same next batch; "a" adds "c" behind "b".
        loop.Post([&loop, order, done] {
            order->push_back("a");
            loop.Post([order, done] {
                order->push_back("c");
                done->Set();
            });
        });
        loop.Post([order] { order->push_back("b"); });
    }));
    ASSERT_TRUE(done->WaitFor(std::chrono::seconds(10)));
    EXPECT_LT(Clock::now() - started_at, kPromptly);
    EXPECT_EQ(*order, (std::vector<std::string>{"a", "b", "c"}));
}

// A loop that never runs: its batches are driven by hand to see pass boundaries.
TEST_F(MainTaskLoopTest, EachPassRunsOnlyTheTasksQueuedBeforeIt) {
    MainTaskLoop loop;
    ASSERT_NE(MainTaskLoop::Instance(), &loop);
    ASSERT_TRUE(loop.IsLoopThread());
    std::vector<std::string> order;
    loop.Post([&] {
        order.push_back("a");
        loop.Post([&] { order.push_back("c"); });
    });
    loop.Post([&] { order.push_back("b"); });

    loop.RunPendingTasks();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(loop.IsQueueEmpty());

    loop.RunPendingTasks();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(loop.IsQueueEmpty());
}

TEST_F(MainTaskLoopTest, PendingTasksAreDroppedUnrunWithTheLoop) {
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        MainTaskLoop loop;
        loop.Post([token, &ran] { ran = true; });
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
