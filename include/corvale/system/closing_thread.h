// Closing descriptors on threads of their own: the last close of a file that lost its name is
// where the file system frees its blocks, which, on one mounted with `discard`, waits for the
// disk. A run over many files hands its old files here, and goes on with the next meanwhile.
#pragma once

#include "corvale/system/file_descriptor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace corvale {

class ClosingThread {
public:
    // Starts the threads that close, with every signal held back on them, so that a signal meant
    // for the program reaches the thread that may be holding it back for a moment; returns once
    // they run.
    ClosingThread();
    ClosingThread(const ClosingThread&) = delete;
    ClosingThread& operator=(const ClosingThread&) = delete;
    // Closes what is still to close, then ends the threads.
    ~ClosingThread();

    // Closes `file` soon; waits where many are waiting already, so that the program never holds
    // more than a few descriptors open this way.
    void close(FileDescriptor file);

private:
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
    std::vector<std::thread> workers;
};

}  // namespace corvale
