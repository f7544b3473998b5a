#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// "cannot start a thread: " and the reason, as a request that could not run reports it.
std::string ThreadStartFailureText(const std::error_code& reason);

// A small worker pool with one first-in, first-out queue. It grows by one worker whenever a
// task is committed while no worker is idle, up to kMaxThreads; workers are never retired. A
// worker that cannot be started is left out: the queue waits for the workers there are.
class ThreadPool {
  public:
    using Task = std::function<void()>;
    static constexpr std::size_t kMaxThreads = 6;

    explicit ThreadPool(uint16_t thread_count);
    // Joins the workers once their current tasks end; tasks still queued are dropped.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Throws std::runtime_error "commit on ThreadPool is stopped." when the pool is not running,
    // and std::system_error when the pool has no worker and none can be started; the task is
    // then not queued.
    void Commit(Task task);
    // The error of the first worker that could not be started, or none.
    std::error_code AddThread(uint16_t count);

    std::size_t WorkerCount();
    int IdleCount() const { return idle.load(); }

  private:
    void WorkerLoop();
    std::error_code AddThreadLocked(uint16_t count);

    std::vector<std::thread> workers;
    std::queue<Task> tasks;
    std::mutex mutex;
    std::condition_variable wake_up;
    std::atomic<bool> running{true};
    std::atomic<int32_t> idle{0};
};
