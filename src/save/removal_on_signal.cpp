#include "save/removal_on_signal.h"

#include "save/kept_content.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvale {

namespace {

// A temporary file to remove on a signal. Kept as plain values, as the handler may neither
// allocate nor take locks.
struct PendingRemoval {
    std::array<char, NAME_MAX + 1> name{};
    int folder = -1;
    volatile std::sig_atomic_t due = 0;
    // Held across a step that makes the file or changes it (see CleanupStep): 0 where free, 1
    // where held, 2 where held and waited for.
    int stepLock = 0;
};

// What the signal handler must see: the clean-ups that are due at the moment. Several saves of a
// run may each hold a temporary file at once, one for each thread; only one file is written in
// place at a time.
struct PendingCleanup {
    std::array<PendingRemoval, SignalsTakenOverForRun::mostSavesAtOnce> removals{};
    // Taken to record a removal or let it go, for that alone, and by the handler before it looks
    // at them, which it then keeps: no removal is recorded once the handler has looked. Taken only
    // where the ending signals are held, so that the handler never waits for its own thread.
    std::atomic_flag recording;
    int file = -1;
    const KeptContent* kept = nullptr;
    volatile std::sig_atomic_t restorationDue = 0;
    // Whether a SignalsTakenOverForRun holds the signals; never read by the handler.
    bool takenForRun = false;
    std::atomic<const EndingNote*> note = nullptr;
};

PendingCleanup pending;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// While a run holds the signals, how many EndingSignalsHeld live on this thread: a handler that
// runs on it meanwhile only notes the signal, which the last of them to go hands on, as a mask of
// the thread would hold it back.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
thread_local volatile std::sig_atomic_t heldOnThisThread = 0;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
thread_local volatile std::sig_atomic_t deferredOnThisThread = 0;

void writeToStandardError(const char* text) noexcept
{
    static_cast<void>(::write(STDERR_FILENO, text, std::strlen(text)));
}

// Takes a step lock of a removal. Whoever waits sleeps in the kernel meanwhile, so that the
// handler waiting for a worker's step costs no processor, and a test can see it wait.
void lockStep(int& word) noexcept
{
    std::atomic_ref<int> lock(word);
    int seen = 0;
    if (lock.compare_exchange_strong(seen, 1, std::memory_order_acquire)) {
        return;
    }
    if (seen != 2) {
        seen = lock.exchange(2, std::memory_order_acquire);
    }
    while (seen != 0) {
        static_cast<void>(::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0));
        seen = lock.exchange(2, std::memory_order_acquire);
    }
}

void unlockStep(int& word) noexcept
{
    if (std::atomic_ref<int>(word).exchange(0, std::memory_order_release) == 2) {
        static_cast<void>(::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0));
    }
}

extern "C" void cleanUpAndEnd(int received)
{
    // abort() unblocks SIGABRT and ends the program should its handler return: never put off.
    if (heldOnThisThread > 0 && received != SIGABRT) {
        if (deferredOnThisThread == 0) {
            deferredOnThisThread = received;
        }
        return;
    }
    while (pending.recording.test_and_set(std::memory_order_acquire)) {
    }
    // Each step under way is waited for, and none is taken again: the lock is kept. A file whose
    // step never came, or that a worker removed or named meanwhile, is not there.
    for (PendingRemoval& removal : pending.removals) {
        lockStep(removal.stepLock);
        if (removal.due != 0 && ::unlinkat(removal.folder, removal.name.data(), 0) != 0 &&
            errno != ENOENT) {
            writeToStandardError("corvale-txt: could not remove the temporary file ");
            writeToStandardError(removal.name.data());
            writeToStandardError("\n");
        }
        removal.due = 0;
    }
    if (pending.restorationDue != 0 && !pending.kept->putBack(pending.file).ok()) {
        writeToStandardError(
            "corvale-txt: the file being written could not be given back its old bytes\n");
    }
    pending.restorationDue = 0;
    if (const EndingNote* note = pending.note.load(); note != nullptr) {
        std::array<char, SignalsTakenOverForRun::noteCapacity> said{};
        const std::size_t length = std::min(note->writeInto(said), said.size());
        static_cast<void>(::write(STDERR_FILENO, said.data(), length));
    }
    // The signal is held back until the handler returns; then it ends the program as it would
    // have without the handler.
    static_cast<void>(::signal(received, SIG_DFL));
    static_cast<void>(::raise(received));
}

// Whether no clean-up is due: outside a run, only one may be at a time, as each takes the signals
// over for itself.
bool nothingDue() noexcept
{
    return pending.restorationDue == 0 &&
           std::none_of(pending.removals.begin(), pending.removals.end(),
                        [](const PendingRemoval& removal) { return removal.due != 0; });
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() noexcept : withinRun(pending.takenForRun)
{
    if (withinRun) {
        // The handler is the run's: a note that it must wait costs no system call, as a mask
        // would.
        heldOnThisThread = heldOnThisThread + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return;
    }
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : endingSignals) {
        sigaddset(&held, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
}

EndingSignalsHeld::~EndingSignalsHeld()
{
    if (withinRun) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        heldOnThisThread = heldOnThisThread - 1;
        if (heldOnThisThread == 0 && deferredOnThisThread != 0) {
            // As in the handler, the ending signals are held back meanwhile: another that came
            // while the clean-up waits for a step would wait for it for ever on this thread. The
            // signal raised again ends the program once they are let go.
            sigset_t ending;
            sigemptyset(&ending);
            for (const int signal : endingSignals) {
                sigaddset(&ending, signal);
            }
            sigset_t before;
            ::pthread_sigmask(SIG_BLOCK, &ending, &before);
            cleanUpAndEnd(deferredOnThisThread);
            ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        return;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

CleanupOnSignal::CleanupOnSignal(int folder, const std::string& name) noexcept
{
    if (name.size() >= PendingRemoval{}.name.size()) {
        return;
    }
    const EndingSignalsHeld held;
    while (pending.recording.test_and_set(std::memory_order_acquire)) {
    }
    auto* const free = std::find_if(pending.removals.begin(), pending.removals.end(),
                                    [](const PendingRemoval& removal) { return removal.due == 0; });
    if (free != pending.removals.end() && (pending.takenForRun || nothingDue())) {
        std::memcpy(free->name.data(), name.c_str(), name.size() + 1);
        free->folder = folder;
        free->due = 1;
        dueFlag = &free->due;
        stepLock = &free->stepLock;
        arm();
    }
    pending.recording.clear(std::memory_order_release);
}

CleanupOnSignal::CleanupOnSignal(int file, const KeptContent& kept) noexcept
{
    if (pending.restorationDue != 0 || (!pending.takenForRun && !nothingDue())) {
        return;
    }
    pending.file = file;
    pending.kept = &kept;
    pending.restorationDue = 1;
    dueFlag = &pending.restorationDue;
    arm();
}

void CleanupOnSignal::arm() noexcept
{
    armed = true;
    if (!pending.takenForRun) {
        takeover.takeOver();
    }
}

CleanupOnSignal::~CleanupOnSignal()
{
    if (!armed) {
        return;
    }
    if (pending.takenForRun) {
        // One store, which a signal sees before or after: nothing to hold it back for. The slot
        // is taken again only where the handler does not look.
        *dueFlag = 0;
        return;
    }
    const EndingSignalsHeld held;
    *dueFlag = 0;
    takeover.giveBack();
}

CleanupStep::CleanupStep(const CleanupOnSignal& cleanup) noexcept : lock(cleanup.stepLock)
{
    if (lock != nullptr) {
        lockStep(*lock);
    }
}

CleanupStep::~CleanupStep()
{
    if (lock != nullptr) {
        unlockStep(*lock);
    }
}

SignalsTakenOverForRun::SignalsTakenOverForRun() : takeover(std::make_unique<SignalTakeover>())
{
    const EndingSignalsHeld held;
    pending.takenForRun = true;
    takeover->takeOver();
}

SignalsTakenOverForRun::~SignalsTakenOverForRun()
{
    const EndingSignalsHeld held;
    pending.takenForRun = false;
    pending.note = nullptr;
    takeover->giveBack();
}

// A member, though the note lives where the handler sees it: it is said only while a run lives.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void SignalsTakenOverForRun::setNoteOnEnding(const EndingNote& note) noexcept
{
    pending.note = &note;
}

void SignalTakeover::takeOver() noexcept
{
    struct sigaction handler {};
    handler.sa_handler = cleanUpAndEnd;
    // A call the handler interrupts where it only notes the signal goes on, as if it had been
    // held back.
    handler.sa_flags = SA_RESTART;
    // One handler at a time: a second signal waits until the first has ended the program.
    sigemptyset(&handler.sa_mask);
    for (const int signal : endingSignals) {
        sigaddset(&handler.sa_mask, signal);
    }
    // The ending signals are held meanwhile, so none reaches the handler where it does not stay.
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        ::sigaction(endingSignals[i], &handler, &previousActions[i]);
        // Only a signal that would end the program is taken over: one that was ignored, as under
        // nohup, stays ignored, and one that has a handler of its own keeps it.
        takenOver[i] = (previousActions[i].sa_flags & SA_SIGINFO) == 0 &&
                       previousActions[i].sa_handler == SIG_DFL;
        if (!takenOver[i]) {
            ::sigaction(endingSignals[i], &previousActions[i], nullptr);
        }
    }
}

void SignalTakeover::giveBack() noexcept
{
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        if (takenOver[i]) {
            ::sigaction(endingSignals[i], &previousActions[i], nullptr);
            takenOver[i] = false;
        }
    }
}

}  // namespace corvale
