/*
 * Lets any thread post tasks to the thread that built the MainTaskLoop. Post appends to a
 * mutex-guarded queue and wakes the TaskPoller. Run waits on the poller and runs each batch, while
 * a timer thread wakes it every three seconds. The poller finds the loop only through the instance
 * pointer.
 */
#include "console_framework/main_task_loop.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace {
std::atomic<MainTaskLoop*> instance{nullptr};
constexpr auto kTimerPeriod = std::chrono::seconds(3);
}  // namespace

MainTaskLoop::MainTaskLoop()
    : owner_thread(std::this_thread::get_id()), poller(std::make_shared<TaskPoller>()) {
    MainTaskLoop* none = nullptr;
    // Only the first loop made registers; a later one leaves the instance unchanged, and its
    // destructor leaves it alone too.
    instance.compare_exchange_strong(none, this);
}

MainTaskLoop::~MainTaskLoop() {
    MainTaskLoop* self = this;
    instance.compare_exchange_strong(self, nullptr);
    // Run never returns, so a started timer thread is never joined; let the process end it.
    if (timer_thread.joinable()) timer_thread.detach();
}

void MainTaskLoop::Run() {
    try {
        timer_thread = std::thread(&MainTaskLoop::TimerThreadMain);
    } catch (const std::system_error&) {
        // Every post wakes the loop itself; the timer only adds a periodic re-check, which a
        // process short of threads does without.
    }
    looping = true;
    quit = false;
    while (!quit) {
        poller->Wait();
        RunPendingTasks();
    }
    for (;;) poller->Wait();  // unreachable: nothing sets quit
}

void MainTaskLoop::Post(const Task& task) {
    {
        std::lock_guard<std::mutex> lck(mutex);
        pending_tasks.push_back(task);
    }
    // Wait tests the queue under the poller's mutex before sleeping, and Notify takes that mutex,
    // so a task pushed before this wake is never missed by a sleeping loop.
    if (!IsLoopThread() || running_tasks) WakeUp();
}

void MainTaskLoop::WakeUp() {
    poller->Notify();
}

bool MainTaskLoop::IsLoopThread() const {
    return std::this_thread::get_id() == owner_thread;
}

bool MainTaskLoop::IsQueueEmpty() {
    std::lock_guard<std::mutex> lck(mutex);
    return pending_tasks.empty();
}

MainTaskLoop* MainTaskLoop::Instance() {
    return instance.load();
}

void MainTaskLoop::RunPendingTasks() {
    running_tasks = true;
    std::vector<Task> functors;
    {
        std::lock_guard<std::mutex> lck(mutex);
        // Swapped out under the lock and run without it, so a task may Post; tasks posted that way
        // wait for the next batch.
        functors.swap(pending_tasks);
    }
    for (const Task& task : functors) task();
    running_tasks = false;
}

void MainTaskLoop::TimerThreadMain() {
    for (;;) {
        std::this_thread::sleep_for(kTimerPeriod);
        if (MainTaskLoop* loop = MainTaskLoop::Instance()) loop->WakeUp();
    }
}

void TaskPoller::Wait() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex);
        MainTaskLoop* loop = MainTaskLoop::Instance();
        if (loop != nullptr && !loop->IsQueueEmpty()) return;
        cv.wait(lock);
    }
}

void TaskPoller::Notify() {
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_one();
}
