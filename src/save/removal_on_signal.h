// Cleaning up after a save that a signal ends: the temporary files the program has (one for each
// save under way) are removed, and the file being written in place gets its old bytes back, so
// that an interrupted save leaves the old file as it was and nothing behind.
#pragma once

#include "corvale/save/signals_for_run.h"

#include <array>
#include <csignal>
#include <string>

namespace corvale {

class KeptContent;

// The signals that can be caught and whose default action ends the program.
inline constexpr std::array endingSignals{SIGINT,  SIGHUP,  SIGTERM, SIGQUIT, SIGABRT,   SIGPIPE,
                                          SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// Holds the ending signals back on this thread while it lives, so that a temporary file and the
// record of it come and go together. While a SignalsTakenOverForRun lives, no mask is set: a
// signal the run's handler gets on this thread meanwhile is handled once the last of these on it
// goes, SIGABRT at once.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() noexcept;
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
    ~EndingSignalsHeld();

private:
    bool withinRun;
    sigset_t previous{};
};

// The ending signals handed to the clean-up handler, and given their previous actions back. A
// signal that was ignored stays ignored, and one with a handler of its own goes to that handler,
// since neither would end the program.
class SignalTakeover {
public:
    void takeOver() noexcept;
    void giveBack() noexcept;

private:
    std::array<struct sigaction, endingSignals.size()> previousActions{};
    // Which signals this handles, to be given their previous actions back.
    std::array<bool, endingSignals.size()> takenOver{};
};

// While it lives, an ending signal first cleans up, then ends the program as it would have
// without this (see SignalTakeover). Outside a SignalsTakenOverForRun only one may live at a
// time; within one, up to SignalsTakenOverForRun::mostSavesAtOnce removals, on any threads, and one
// restoration, on the thread the signals are handled on. A removal is made before the step that
// makes its file, which is then made within a CleanupStep, so that a signal handled on another
// thread meanwhile waits for it; a restoration is made while the ending signals are held, right
// after what it cleans up came to be.
class CleanupOnSignal {
public:
    // The clean-up removes the file `name` in the folder `folder`, where it is there by then. A
    // name longer than a file name can be records nothing, and `isArmed` then says false.
    CleanupOnSignal(int folder, const std::string& name) noexcept;
    // The clean-up writes `kept` back into `file` (KeptContent::putBack); `kept` must outlive
    // this.
    CleanupOnSignal(int file, const KeptContent& kept) noexcept;
    CleanupOnSignal(const CleanupOnSignal&) = delete;
    CleanupOnSignal& operator=(const CleanupOnSignal&) = delete;
    ~CleanupOnSignal();

    // False where no more clean-ups can be recorded, or the name does not fit.
    [[nodiscard]] bool isArmed() const noexcept { return armed; }

private:
    friend class CleanupStep;

    void arm() noexcept;

    bool armed = false;
    // Where the handler is told that this clean-up is due.
    volatile std::sig_atomic_t* dueFlag = nullptr;
    // Held by a step that changes what the clean-up finds (see CleanupStep); none for a
    // restoration.
    int* stepLock = nullptr;
    // Empty where a SignalsTakenOverForRun holds the signals.
    SignalTakeover takeover;
};

// While it lives, a signal does not clean up after `cleanup` halfway through what this thread
// does meanwhile: the handler, on this thread or another, waits until this goes, so that a file
// made meanwhile is removed, and after that the step is never taken again. What is done meanwhile
// must be system calls alone, with no allocation and no lock, as the thread the handler runs on
// may hold those. The ending signals are held on this thread meanwhile.
class CleanupStep {
public:
    explicit CleanupStep(const CleanupOnSignal& cleanup) noexcept;
    CleanupStep(const CleanupStep&) = delete;
    CleanupStep& operator=(const CleanupStep&) = delete;
    ~CleanupStep();

private:
    EndingSignalsHeld held;
    int* lock;
};

}  // namespace corvale
