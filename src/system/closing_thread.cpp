#include "corvale/system/closing_thread.h"

#include "corvale/system/discarding_mounts.h"

#include "corvale/system/threads_without_signals.h"
#include <algorithm>

namespace corvale {

namespace {

// How many descriptors may wait to be closed at a time.
constexpr std::size_t mostWaiting = 16;

// Threads that close: with `discard`, freeing blocks waits for the disk, which takes more than one
// such wait at a time. A folder of 10,000 small files took 0.8 of the time with two threads
// that with one; four gained nothing more.
constexpr std::size_t closers = 2;

}  // namespace

ClosingThread::ClosingThread() = default;

void ClosingThread::start()
{
    started = true;
    // Where no thread can be had, what none takes is closed at once.
    workers = threadsWithoutSignals(closers, [this] { closeUntilEnded(); });
    // Until a thread runs it holds back every signal whatever it is to hold, so a signal sent
    // meanwhile could wait for it; once all run, every one that is not held finds its thread.
    std::unique_lock held(lock);
    roomMade.wait(held, [this] { return running == workers.size(); });
}

ClosingThread::~ClosingThread()
{
    {
        const std::scoped_lock held(lock);
        ending = true;
    }
    handedOn.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void ClosingThread::close(FileDescriptor file, dev_t device)
{
    auto known = std::find_if(discarding.begin(), discarding.end(),
                              [device](const auto& seen) { return seen.first == device; });
    if (known == discarding.end()) {
        known = discarding.emplace(discarding.end(), device, mountedWithDiscard(device));
    }
    if (known->second && !started) {
        start();
    }
    if (workers.empty() || !known->second) {
        static_cast<void>(file.close());
        return;
    }
    std::unique_lock held(lock);
    roomMade.wait(held, [this] { return waiting.size() < mostWaiting; });
    waiting.push_back(std::move(file));
    // Only a thread that has nothing to close waits to be woken; one busy closing finds this next.
    const bool anyIdle = idle > 0;
    held.unlock();
    if (anyIdle) {
        handedOn.notify_one();
    }
}

void ClosingThread::closeUntilEnded()
{
    std::unique_lock held(lock);
    ++running;
    roomMade.notify_all();
    while (true) {
        ++idle;
        handedOn.wait(held, [this] { return ending || !waiting.empty(); });
        --idle;
        if (waiting.empty()) {
            return;
        }
        FileDescriptor next = std::move(waiting.front());
        // Only a full queue keeps the run waiting for room.
        const bool wasFull = waiting.size() == mostWaiting;
        waiting.pop_front();
        held.unlock();
        if (wasFull) {
            roomMade.notify_one();
        }
        // Closed here, outside the lock; a failed close of a file read only loses nothing.
        static_cast<void>(next.close());
        held.lock();
    }
}

}  // namespace corvale
