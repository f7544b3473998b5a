#include "store_client/transport/thread_pool.h"

#include <stdexcept>

#include "platform/thread_signal_stack.h"

ThreadPool::ThreadPool(uint16_t thread_count) {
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
        tasks.push(std::move(task));
        if (idle < 1 && workers.size() < kMaxThreads) AddThreadLocked(1);
    }
    wake_up.notify_one();
}

void ThreadPool::AddThread(uint16_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    AddThreadLocked(count);
}

void ThreadPool::AddThreadLocked(uint16_t count) {
    for (; workers.size() < kMaxThreads && count > 0; --count) {
        workers.emplace_back(&ThreadPool::WorkerLoop, this);
        ++idle;
    }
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
            if (!running && tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop();
        }
        --idle;
        task();
        ++idle;
    }
}
