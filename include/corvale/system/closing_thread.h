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
    std::condition_variable changed;
    std::deque<FileDescriptor> waiting;
    bool ending = false;
    // How many of the threads have started.
    std::size_t running = 0;
    std::vector<std::thread> workers;
};

}  // namespace corvale
