#include "removal_on_signal.h"

#include <cassert>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace corvale {

namespace {

// What the signal handler must see: the temporary file that exists at the moment, if any. Kept
// as plain characters, as the handler may neither allocate nor take locks.
struct PendingRemoval {
    std::array<char, NAME_MAX + 1> name{};
    int folder = -1;
    volatile std::sig_atomic_t exists = 0;
};

PendingRemoval pending;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void writeToStandardError(const char* text) noexcept
{
    static_cast<void>(::write(STDERR_FILENO, text, std::strlen(text)));
}

extern "C" void removeAndEnd(int received)
{
    if (pending.exists != 0 && ::unlinkat(pending.folder, pending.name.data(), 0) != 0) {
        writeToStandardError("corvale-txt: could not remove the temporary file ");
        writeToStandardError(pending.name.data());
        writeToStandardError("\n");
    }
    pending.exists = 0;
    // The signal is held back until the handler returns; then it ends the program as it would
    // have without the handler.
    static_cast<void>(::signal(received, SIG_DFL));
    static_cast<void>(::raise(received));
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() noexcept
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : endingSignals) {
        sigaddset(&held, signal);
    }
    ::sigprocmask(SIG_BLOCK, &held, &previous);
}

EndingSignalsHeld::~EndingSignalsHeld()
{
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

RemovalOnSignal::RemovalOnSignal(int folder, const std::string& name) noexcept
{
    assert(pending.exists == 0 && "one temporary file at a time");
    assert(name.size() < pending.name.size());
    std::memcpy(pending.name.data(), name.c_str(), name.size() + 1);
    pending.folder = folder;
    pending.exists = 1;
    struct sigaction handler {};
    handler.sa_handler = removeAndEnd;
    // One handler at a time: a second signal waits until the first has ended the program.
    sigemptyset(&handler.sa_mask);
    for (const int signal : endingSignals) {
        sigaddset(&handler.sa_mask, signal);
    }
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        ::sigaction(endingSignals[i], nullptr, &previousActions[i]);
        // Only a signal that would end the program is taken over: one that was ignored, as under
        // nohup, stays ignored, and one that has a handler of its own keeps it.
        const bool endsTheProgram = (previousActions[i].sa_flags & SA_SIGINFO) == 0 &&
                                    previousActions[i].sa_handler == SIG_DFL;
        if (endsTheProgram) {
            ::sigaction(endingSignals[i], &handler, nullptr);
        }
    }
}

RemovalOnSignal::~RemovalOnSignal()
{
    const EndingSignalsHeld held;
    pending.exists = 0;
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        ::sigaction(endingSignals[i], &previousActions[i], nullptr);
    }
}

}  // namespace corvale
