// Closing descriptors on threads of their own: the last close of a file that lost its name is
// where the file system frees its blocks, which, on one mounted with `discard`, waits for the
// disk. A run over many files hands its old files here, and goes on with the next meanwhile.
#pragma once

#include "corvale/system/file_descriptor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace corvale {

class ClosingThread {
public:
    // Starts no thread yet: the threads that close are started with the first descriptor they are
    // to close.
    ClosingThread();
    ClosingThread(const ClosingThread&) = delete;
    ClosingThread& operator=(const ClosingThread&) = delete;
    // Closes what is still to close, then ends the threads.
    ~ClosingThread();

    // Closes `file`, of a file on the device `device`: at once where its file system is mounted
    // without `discard`, as closing it waits for nothing there; else soon, on a thread of its
    // own, waiting where many are waiting already, so that the program never holds more than a
    // few descriptors open this way. Called from one thread only.
    void close(FileDescriptor file, dev_t device);

private:
    // Starts the threads that close, with every signal held back on them, so that a signal meant
    // for the program reaches the thread that may be holding it back for a moment; returns once
    // they run.
    void start();
    void closeUntilEnded();

    std::mutex lock;
    // Signalled when a descriptor is handed on, and when the threads are to end.
    std::condition_variable handedOn;
    // Signalled when a full queue has room again, and when a thread has started.
    std::condition_variable roomMade;
    std::deque<FileDescriptor> waiting;
    // How many of the threads wait for something to close.
    std::size_t idle = 0;
    bool ending = false;
    // How many of the threads have started.
    std::size_t running = 0;
    bool started = false;
    std::vector<std::thread> workers;
    // Whether each device met so far is mounted with `discard`: its mounts are read once.
    std::vector<std::pair<dev_t, bool>> discarding;
};

}  // namespace corvale
