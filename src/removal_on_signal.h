// Removing the one temporary file the program has at a time when a signal ends it, so that an
// interrupted save leaves nothing behind.
#pragma once

#include <array>
#include <csignal>
#include <string>

namespace corvale {

// The signals that can be caught and whose default action ends the program.
inline constexpr std::array endingSignals{SIGINT,  SIGHUP,  SIGTERM, SIGQUIT,   SIGPIPE, SIGALRM,
                                          SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// Holds the ending signals back while it lives, so that a temporary file and the record of it
// come and go together.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() noexcept;
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
    ~EndingSignalsHeld();

private:
    sigset_t previous{};
};

// While it lives, an ending signal removes the file `name` in the folder `folder` and then ends
// the program as it would have without this. A signal that was ignored stays ignored, and one
// with a handler of its own goes to that handler, since neither would end the program. Only one
// may live at a time; make it while the ending signals are held, right after the file was made.
class RemovalOnSignal {
public:
    RemovalOnSignal(int folder, const std::string& name) noexcept;
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
    ~RemovalOnSignal();

private:
    std::array<struct sigaction, endingSignals.size()> previousActions{};
};

}  // namespace corvale
