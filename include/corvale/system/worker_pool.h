// Threads that take tasks in the order they are given, for work that can go on beside the thread
// that gives it (converting several files at once).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvale {

class WorkerPool {
public:
    // Starts up to `threads` threads, with every signal held back on them, so that every signal
    // meant for the program reaches the thread that made the pool; returns once they run. Fewer
    // where no more can be had: `size()` says how many.
    explicit WorkerPool(std::size_t threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Runs what was given and not yet taken, then ends the threads.
    ~WorkerPool();

    [[nodiscard]] std::size_t size() const noexcept { return workers.size(); }

    // Runs `task` on one of the threads once those given before were taken: soon where a thread
    // is at work, else where a few are waiting to be taken, or with `startWaiting`. A thread that
    // waits for nothing is woken only then, so that tasks given one after another do not wake a
    // thread each.
    void give(std::function<void()> task);

    // Has the threads take every task waiting: call it before waiting for what one does.
    void startWaiting();

private:
    void workUntilEnded();

    std::mutex lock;
    // Signalled when a task is given, when the threads are to end, and when a thread has started.
    std::condition_variable changed;
    std::deque<std::function<void()>> waiting;
    // How many threads are at a task; how many have started.
    std::size_t working = 0;
    std::size_t running = 0;
    bool ending = false;
    std::vector<std::thread> workers;
};

}  // namespace corvale
