// A run of many saves, one after another (files converted each into itself), takes the ending
// signals over once for the run rather than once for each save.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace corvale {

class SignalTakeover;

// While it lives, the ending signals stay with the clean-up handler of the saves between them,
// and each save made meanwhile only records what it would clean up. An ending signal then ends
// the program as it would have, after the clean-up due, if any, and after writing the note last
// given to standard error. Make it where no save is in progress, and only one at a time.
class SignalsTakenOverForRun {
public:
    // The most bytes of a note kept.
    static constexpr std::size_t noteCapacity = 1024;

    SignalsTakenOverForRun();
    SignalsTakenOverForRun(const SignalsTakenOverForRun&) = delete;
    SignalsTakenOverForRun& operator=(const SignalsTakenOverForRun&) = delete;
    ~SignalsTakenOverForRun();

    // What to say if a signal ends the run from now on (how far it came, say): its first
    // `noteCapacity` bytes.
    void setNoteOnEnding(std::string_view note) noexcept;

private:
    std::unique_ptr<SignalTakeover> takeover;
};

}  // namespace corvale
