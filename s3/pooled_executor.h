#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace s3 {

// A fixed pool of threads running submitted tasks in order of submission. The destructor
// runs every task already submitted, then joins the threads. The constructor throws the
// std::system_error of a thread that cannot be started, having joined the ones that were.
class PooledExecutor {
  public:
    explicit PooledExecutor(std::size_t threadCount);
    PooledExecutor(const PooledExecutor&) = delete;
    PooledExecutor& operator=(const PooledExecutor&) = delete;
    ~PooledExecutor();

    // False once the executor is shutting down; the task is then not run.
    bool Submit(std::function<void()> task);

  private:
    void RunWorker();
    void StopAndJoin();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace s3
