// What came of preparing or making a save, as the dialogue puts it into words.
#pragma once

#include <string>

namespace corvale {

// What came of preparing or making a save.
struct SaveOutcome {
    // What kept the save from being made.
    enum class Problem {
        none,
        // A call failed; `error` holds its errno value.
        callFailed,
        // The name leads to a device, a named pipe or a socket, which a save never writes.
        notRegularFile,
    };

    Problem problem = Problem::none;
    // The errno value of the call that failed; 0 where none did.
    int error = 0;
    // The file was to be written in place, and its old bytes could not be kept to put back
    // should that fail (`error` says why): it was not touched.
    bool oldBytesNotKept = false;
    // A write in place failed, and giving the file back its old bytes failed too, with this
    // errno value: the file holds new bytes in part. 0 when the old bytes are back.
    int restoreError = 0;
    // A new file made under its own name, in a folder that lets no name go, could not be
    // written whole, and is left empty.
    bool leftEmpty = false;
    // A temporary file that could not be removed after a failure, and the errno value of why.
    std::string leftBehind;
    int removalError = 0;

    // The outcome of a call that returned `error` (0: it succeeded).
    [[nodiscard]] static SaveOutcome failed(int error) noexcept
    {
        SaveOutcome outcome;
        outcome.problem = error == 0 ? Problem::none : Problem::callFailed;
        outcome.error = error;
        return outcome;
    }
    [[nodiscard]] static SaveOutcome notRegularFile() noexcept
    {
        SaveOutcome outcome;
        outcome.problem = Problem::notRegularFile;
        return outcome;
    }
    [[nodiscard]] bool ok() const noexcept { return problem == Problem::none; }
};

}  // namespace corvale
