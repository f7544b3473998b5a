/*
 * Runs submitted tasks on a fixed set of worker threads that share one queue guarded by a mutex.
 * Submit appends a task and wakes one worker, and each worker takes tasks from the front.
 * StopAndJoin sets stopping_, wakes every worker and joins them all, so tasks queued before it
 * still run.
 */
#include "s3/pooled_executor.h"

#include <utility>

#include "platform/thread_signal_stack.h"

namespace s3 {

PooledExecutor::PooledExecutor(std::size_t threadCount) {
    // Zero threads becomes one, so submitted tasks always have a worker.
    if (threadCount == 0) {
        threadCount = 1;
    }
    threads_.reserve(threadCount);
    try {
        for (std::size_t i = 0; i < threadCount; ++i) {
            threads_.emplace_back([this] { RunWorker(); });
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws; a joinable thread left
        // behind would end the process.
        StopAndJoin();
        throw;
    }
}

PooledExecutor::~PooledExecutor() {
    StopAndJoin();
}

void PooledExecutor::StopAndJoin() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

bool PooledExecutor::Submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void PooledExecutor::RunWorker() {
    // Each worker holds a ThreadSignalStack for as long as it runs.
    const platform::ThreadSignalStack signalStack;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Only an empty queue ends a worker, so once stopping_ is set the remaining tasks
            // drain first.
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The task runs outside the lock, so other workers and Submit can proceed meanwhile.
        task();
    }
}

}  // namespace s3
