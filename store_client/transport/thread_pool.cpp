/*
 * Runs committed tasks on up to kMaxThreads worker threads that all pull from one queue guarded by
 * one mutex. Commit queues a task and, when the idle counter shows no free worker and the cap
 * allows, starts one more worker first. Each worker sleeps on the condition variable until a task
 * arrives or running turns false. The destructor clears running, wakes every worker and joins them
 * all.
 */
#include "store_client/transport/thread_pool.h"

#include <stdexcept>

#include "platform/thread_signal_stack.h"

std::string ThreadStartFailureText(const std::error_code& reason) {
    return "cannot start a thread: " + reason.message();
}

ThreadPool::ThreadPool(uint16_t thread_count) {
    // Workers that cannot start now are tried again by the commits that find none idle.
    AddThread(thread_count);
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
    }
    wake_up.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void ThreadPool::Commit(Task task) {
    if (!running) throw std::runtime_error("commit on ThreadPool is stopped.");
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::error_code not_started;
        if (idle < 1 && workers.size() < kMaxThreads) not_started = AddThreadLocked(1);
        // With no worker the pool just tried to start one.
        if (workers.empty()) throw std::system_error(not_started);
        tasks.push(std::move(task));
    }
    wake_up.notify_one();
}

std::error_code ThreadPool::AddThread(uint16_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    return AddThreadLocked(count);
}

std::error_code ThreadPool::AddThreadLocked(uint16_t count) {
    for (; workers.size() < kMaxThreads && count > 0; --count) {
        try {
            workers.emplace_back(&ThreadPool::WorkerLoop, this);
        } catch (const std::system_error& error) {
            return error.code();
        }
        // Raised while the lock is still held, and a new worker needs that lock to pop a task, so
        // its first decrement of idle cannot come before this increment.
        ++idle;
    }
    return {};
}

std::size_t ThreadPool::WorkerCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return workers.size();
}

void ThreadPool::WorkerLoop() {
    const platform::ThreadSignalStack signal_stack;
    while (running) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake_up.wait(lock, [this] { return !running || !tasks.empty(); });
            // A worker woken at shutdown while tasks remain still runs one more; the outer loop
            // then ends it.
            if (!running && tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop();
        }
        --idle;
        task();
        ++idle;
    }
}
