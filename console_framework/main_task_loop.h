#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TaskPoller;

// Runs tasks posted from any thread on the thread that constructed it, in posting order.
class MainTaskLoop {
  public:
    using Task = std::function<void()>;

    MainTaskLoop();
    ~MainTaskLoop();
    MainTaskLoop(const MainTaskLoop&) = delete;
    MainTaskLoop& operator=(const MainTaskLoop&) = delete;

    // Never returns.
    [[noreturn]] void Run();
    void Post(const Task& task);
    void WakeUp();
    bool IsLoopThread() const;
    bool IsQueueEmpty();
    static MainTaskLoop* Instance();

    // Runs one batch of the tasks queued so far; internal to Run, exposed for tests.
    void RunPendingTasks();

  private:
    static void TimerThreadMain();

    bool looping = false;
    bool quit = false;
    bool running_tasks = false;
    std::thread::id owner_thread;
    std::shared_ptr<TaskPoller> poller;
    std::mutex mutex;
    std::vector<Task> pending_tasks;
    std::thread timer_thread;
};

// The loop thread sleeps here until the instance's queue holds a task.
class TaskPoller {
  public:
    void Wait();
    void Notify();

  private:
    std::mutex mutex;
    std::condition_variable cv;
};
