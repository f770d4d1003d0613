#include "save/removal_on_signal.h"

#include "save/kept_content.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace corvale {

namespace {

// What the signal handler must see: the clean-up that is due at the moment, if any. Kept as
// plain values, as the handler may neither allocate nor take locks.
struct PendingCleanup {
    enum : std::sig_atomic_t { nothing, removal, restoration };
    std::array<char, NAME_MAX + 1> name{};
    int folder = -1;
    int file = -1;
    const KeptContent* kept = nullptr;
    volatile std::sig_atomic_t due = nothing;
    // Whether a SignalsTakenOverForRun holds the signals; never read by the handler.
    bool takenForRun = false;
    // Two notes, so that one is written while the handler may read the other: `note` tells
    // which one is whole.
    std::array<std::array<char, SignalsTakenOverForRun::noteCapacity>, 2> notes{};
    std::array<std::size_t, 2> noteLengths{};
    volatile std::sig_atomic_t note = 0;
};

PendingCleanup pending;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void writeToStandardError(const char* text) noexcept
{
    static_cast<void>(::write(STDERR_FILENO, text, std::strlen(text)));
}

extern "C" void cleanUpAndEnd(int received)
{
    if (pending.due == PendingCleanup::removal &&
        ::unlinkat(pending.folder, pending.name.data(), 0) != 0) {
        writeToStandardError("corvale-txt: could not remove the temporary file ");
        writeToStandardError(pending.name.data());
        writeToStandardError("\n");
    }
    if (pending.due == PendingCleanup::restoration && !pending.kept->putBack(pending.file).ok()) {
        writeToStandardError(
            "corvale-txt: the file being written could not be given back its old bytes\n");
    }
    pending.due = PendingCleanup::nothing;
    const auto note = static_cast<std::size_t>(pending.note);
    if (pending.noteLengths[note] > 0) {
        static_cast<void>(
            ::write(STDERR_FILENO, pending.notes[note].data(), pending.noteLengths[note]));
    }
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
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
}

EndingSignalsHeld::~EndingSignalsHeld()
{
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

CleanupOnSignal::CleanupOnSignal(int folder, const std::string& name) noexcept
{
    if (pending.due != PendingCleanup::nothing || name.size() >= pending.name.size()) {
        return;
    }
    std::memcpy(pending.name.data(), name.c_str(), name.size() + 1);
    pending.folder = folder;
    pending.due = PendingCleanup::removal;
    arm();
}

CleanupOnSignal::CleanupOnSignal(int file, const KeptContent& kept) noexcept
{
    if (pending.due != PendingCleanup::nothing) {
        return;
    }
    pending.file = file;
    pending.kept = &kept;
    pending.due = PendingCleanup::restoration;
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
        // One store, which a signal sees before or after: nothing to hold it back for.
        pending.due = PendingCleanup::nothing;
        return;
    }
    const EndingSignalsHeld held;
    pending.due = PendingCleanup::nothing;
    takeover.giveBack();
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
    pending.noteLengths = {};
    takeover->giveBack();
}

// A member, though the note lives where the handler sees it: it is said only while a run lives.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void SignalsTakenOverForRun::setNoteOnEnding(std::string_view note) noexcept
{
    // The note not shown is written, then shown: the handler sees one or the other, whole.
    const auto next = static_cast<std::size_t>(1 - pending.note);
    const std::size_t length = std::min(note.size(), noteCapacity);
    std::memcpy(pending.notes[next].data(), note.data(), length);
    pending.noteLengths[next] = length;
    pending.note = static_cast<std::sig_atomic_t>(next);
}

void SignalTakeover::takeOver() noexcept
{
    struct sigaction handler {};
    handler.sa_handler = cleanUpAndEnd;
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
