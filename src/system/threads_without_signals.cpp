#include "corvale/system/threads_without_signals.h"

#include <csignal>
#include <pthread.h>
#include <system_error>

namespace corvale {

std::vector<std::thread> threadsWithoutSignals(std::size_t count, const std::function<void()>& work)
{
    // A new thread starts with the signal mask of the one that makes it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::vector<std::thread> threads;
    try {
        for (std::size_t k = 0; k < count; ++k) {
            threads.emplace_back(work);
        }
    } catch (const std::system_error&) {
        // No more threads to be had: those made do the work.
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return threads;
}

}  // namespace corvale
