#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

// A small worker pool with one first-in, first-out queue. It grows by one worker whenever a
// task is committed while no worker is idle, up to kMaxThreads; workers are never retired.
class ThreadPool {
  public:
    using Task = std::function<void()>;
    static constexpr std::size_t kMaxThreads = 6;

    explicit ThreadPool(uint16_t thread_count);
    // Joins the workers once their current tasks end; tasks still queued are dropped.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Throws std::runtime_error "commit on ThreadPool is stopped." when the pool is not running.
    void Commit(Task task);
    void AddThread(uint16_t count);

    std::size_t WorkerCount();
    int IdleCount() const { return idle.load(); }

  private:
    void WorkerLoop();
    void AddThreadLocked(uint16_t count);

    std::vector<std::thread> workers;
    std::queue<Task> tasks;
    std::mutex mutex;
    std::condition_variable wake_up;
    std::atomic<bool> running{true};
    std::atomic<int32_t> idle{0};
};
