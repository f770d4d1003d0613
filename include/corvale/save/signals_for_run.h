// A run of many saves, one after another (files converted each into itself), takes the ending
// signals over once for the run rather than once for each save.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace corvale {

class SignalTakeover;

// What a signal that ends a run says of how far the run came, put into words when the signal
// comes, so that it tells what every thread did up to then. Called by the signal handler: it may
// neither allocate nor take locks.
class EndingNote {
public:
    // Writes the note into `into`, cut short where it does not fit; returns how many bytes it
    // wrote.
    [[nodiscard]] virtual std::size_t writeInto(std::span<char> into) const noexcept = 0;

protected:
    EndingNote() = default;
    EndingNote(const EndingNote&) = default;
    EndingNote& operator=(const EndingNote&) = default;
    ~EndingNote() = default;
};

// While it lives, the ending signals stay with the clean-up handler of the saves between them,
// and each save made meanwhile only records what it would clean up. An ending signal then ends
// the program as it would have, after the clean-up due, if any, and after writing the note given,
// if any, to standard error. Make it where no save is in progress, and only one at a time.
class SignalsTakenOverForRun {
public:
    // The most bytes of a note kept.
    static constexpr std::size_t noteCapacity = 1024;
    // The most saves that may each hold a temporary file at once: one for each worker of the
    // most a run may have (-j 1024), and one for the thread that walks. A save beyond them fails.
    static constexpr std::size_t mostSavesAtOnce = 1025;

    SignalsTakenOverForRun();
    SignalsTakenOverForRun(const SignalsTakenOverForRun&) = delete;
    SignalsTakenOverForRun& operator=(const SignalsTakenOverForRun&) = delete;
    ~SignalsTakenOverForRun();

    // What to say if a signal ends the run from now on (how far it came, say): its first
    // `noteCapacity` bytes. `note` must outlive this.
    void setNoteOnEnding(const EndingNote& note) noexcept;

private:
    std::unique_ptr<SignalTakeover> takeover;
};

}  // namespace corvale
