#include "corvale/system/worker_pool.h"

#include <csignal>
#include <pthread.h>
#include <system_error>

namespace corvale {

namespace {

// Tasks that may wait beside the threads at work before one more is woken for them.
constexpr std::size_t fewWaiting = 3;

}  // namespace

WorkerPool::WorkerPool(std::size_t threads)
{
    // A new thread starts with the signal mask of the one that makes it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        for (std::size_t k = 0; k < threads; ++k) {
            workers.emplace_back([this] { workUntilEnded(); });
        }
    } catch (const std::system_error&) {
        // No more threads to be had (a process limit): those made do the work.
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
