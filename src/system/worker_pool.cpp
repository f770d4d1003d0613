#include "corvale/system/worker_pool.h"

#include "corvale/system/threads_without_signals.h"

namespace corvale {

namespace {

// Tasks that may wait beside the threads at work before one more is woken for them.
constexpr std::size_t fewWaiting = 3;

}  // namespace

WorkerPool::WorkerPool(std::size_t threads)
{
    workers = threadsWithoutSignals(threads, [this] { workUntilEnded(); });
    std::unique_lock held(lock);
    changed.wait(held, [this] { return running == workers.size(); });
}

WorkerPool::~WorkerPool()
{
    {
        const std::scoped_lock held(lock);
        ending = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void WorkerPool::give(std::function<void()> task)
{
    bool wake = false;
    {
        const std::scoped_lock held(lock);
        waiting.push_back(std::move(task));
        // A thread at work takes the task when it is done; another is woken only where more
        // wait than those at work will soon take.
        wake = working < workers.size() && waiting.size() > working + fewWaiting;
    }
    if (wake) {
        changed.notify_one();
    }
}

void WorkerPool::startWaiting()
{
    bool wake = false;
    {
        const std::scoped_lock held(lock);
        wake = working < workers.size() && !waiting.empty();
    }
    if (wake) {
        changed.notify_all();
    }
}

void WorkerPool::workUntilEnded()
{
    std::unique_lock held(lock);
    ++running;
    changed.notify_all();
    while (true) {
        changed.wait(held, [this] { return ending || !waiting.empty(); });
        if (waiting.empty()) {
            return;
        }
        std::function<void()> task = std::move(waiting.front());
        waiting.pop_front();
        ++working;
        held.unlock();
        task();
        held.lock();
        --working;
    }
}

}  // namespace corvale
