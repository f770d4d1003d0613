// What came of preparing or making a save, as the dialogue puts it into words.
#pragma once

#include "corvale/system/outcome.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace corvale {

// A temporary file that a save made and could not remove: its name in the saved file's folder,
// and the errno value of why.
struct LeftBehind {
    std::string name;
    int error = 0;
};

// Why a save was not made, and what it left.
struct SaveProblem {
    enum class Kind {
        // A call failed; `error` holds its errno value.
        callFailed,
        // The name leads to a device, a named pipe or a socket, which a save never writes.
        notRegularFile,
        // No buffer could be had for the bytes to save, in a file or in memory (ENOMEM).
        noBuffer,
        // The name no longer holds the file the save was begun for: another took it, or it was
        // given other metadata at the last moment. Nothing was written; what has the name keeps
        // it (EAGAIN).
        changed,
        // A write to the file of the temporary folder `temporaryFolder` that holds the bytes until
        // they are saved failed; `error` holds its errno value. The target was not touched.
        temporaryFolderFailed,
    };

    SaveProblem(SystemError failure) noexcept  // NOLINT(google-explicit-constructor)
        : error(failure.error)
    {
    }
    [[nodiscard]] static SaveProblem notRegularFile() noexcept
    {
        SaveProblem problem(SystemError{});
        problem.kind = Kind::notRegularFile;
        return problem;
    }
    [[nodiscard]] static SaveProblem changed() noexcept
    {
        SaveProblem problem(SystemError{EAGAIN});
        problem.kind = Kind::changed;
        return problem;
    }
    [[nodiscard]] static SaveProblem noBuffer() noexcept
    {
        SaveProblem problem(SystemError{ENOMEM});
        problem.kind = Kind::noBuffer;
        return problem;
    }
    [[nodiscard]] static SaveProblem temporaryFolderFailed(SystemError failure, std::string folder)
    {
        SaveProblem problem(failure);
        problem.kind = Kind::temporaryFolderFailed;
        problem.temporaryFolder = std::move(folder);
        return problem;
    }

    Kind kind = Kind::callFailed;
    int error = 0;
    // The file was to be written in place, and its old bytes could not be kept to put back
    // should that fail (`error` says why): it was not touched.
    bool oldBytesNotKept = false;
    // A write in place failed, and giving the file back its old bytes failed too, with this
    // errno value: the file holds new bytes in part. 0 when the old bytes are back, also where
    // the put-back failed after they were.
    int restoreError = 0;
    // Where `restoreError` is set: the file could not be read to tell whether it holds its old
    // bytes all the same, so it may hold new ones.
    bool restoreUnchecked = false;
    // A new file made under its own name, in a folder that lets no name go, could not be
    // written whole, and is left empty.
    bool leftEmpty = false;
    // The bytes were written in place, whole, but the times asked for could not be given.
    bool timesNotKept = false;
    // A temporary file that could not be removed after the failure, and the errno value of why.
    std::string leftBehind;
    int removalError = 0;
    // The temporary folder of a `temporaryFolderFailed`.
    std::string temporaryFolder;
};

using SaveOutcome = Outcome<void, SaveProblem>;

// A save that was made, and the temporary file a way tried first left behind, where one did.
struct SaveMade {
    std::optional<LeftBehind> leftBehind{};
};

}  // namespace corvale
